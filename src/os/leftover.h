// Putting right what a crashed run left beside a page (the names are in
// tempname.h).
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
