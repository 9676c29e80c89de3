// A page with more than one link, rewritten in place: a rename would split
// its names, so every name must show the new text in the same file.
//
// Calling sequence:
//   copy.createCopyOf(page, newBytes)    (tempfile.h) the record, the
//                                        original and the new bytes, synced
//                                        with the batch's other files
//   rewriteInPlace(page, copy)           at the commit
//
// rewriteInPlace names the copy ".NAME.swold-XXXXXX" (so a copy by that name
// is always complete) and syncs the folder; then, if the page is still the
// file that was read, overwrites it from its start with the copy's new
// bytes (a chunk at a time), cuts it to the new
// length, syncs it, and removes the copy. A crash in between leaves every
// name the new bytes up to some point and the old after it, and the copy;
// recoverLeftover (leftover.h) puts the old bytes back.
//
// Error handling: a WriteResult. After a failed write the page is put back
// from the copy, which then goes; if even that fails, the copy stays for the
// next run to restore. Either way the caller then discards `copy`.
#pragma once

#include "os/pagelock.h"
#include "os/tempfile.h"
#include "os/writeresult.h"

namespace sw::plat {

WriteResult rewriteInPlace(PageLock& page, TempFile& copy);

} // namespace sw::plat
