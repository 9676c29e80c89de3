// Putting right what a crashed run left beside a page (the names are in
// tempname.h): a temporary file is removed; the copy of a page that was
// being rewritten in place is copied back over the page, then removed. A
// file that another run holds is in use and left alone.
//
// Error handling: a WriteResult saying why the file could not be put right;
// the page and the file are then as far as the failure left them, and a
// later run tries again.
#pragma once

#include <string>

#include "os/writeresult.h"

namespace sw::plat {

enum class LeftoverAction {
    Removed,  // a temporary file, removed
    Restored, // the copy of a page rewritten in place: the page restored from it, the copy removed
    InUse,    // a run is using it right now: left alone
};

// `action` is set when the result is done; a failure says why it could not
// be put right.
WriteResult recoverLeftover(const std::string& path, LeftoverAction& action);

} // namespace sw::plat
