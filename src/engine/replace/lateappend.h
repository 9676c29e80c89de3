// What a program that takes no lock appended to a page at the last moment:
// between the identity check and the rename, or just after it through a
// descriptor it opened before. It went to the old file, which is still
// open; carryLateAppends appends it to the new one, as appends, beside
// whoever appends to it now. Called as late as convenient (after the
// batch), so such a write has landed.
//
// Error handling: none to hand up. What could not be carried over is Lost,
// which the run reports for the page.
#pragma once

#include "os/pagelock.h"
#include "os/tempfile.h"

namespace sw::plat {

enum class LateWrites {
    None,     // nothing was written to the old file
    Appended, // what was appended is in the new file too
    Lost,     // the old file was written otherwise, or the append failed
};

// `oldPage` is the file that was replaced, `newPage` the one in its place.
LateWrites carryLateAppends(const PageLock& oldPage, const TempFile& newPage);

} // namespace sw::plat
