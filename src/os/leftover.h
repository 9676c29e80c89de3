// Putting right what a crashed run left beside a page (the names are in
// tempname.h): a temporary file is removed; the copy of a page that was
// being rewritten in place is put back over the page, then removed. A file
// that another run holds is in use and left alone.
//
// A run may work as root in folders that others can write, so a file is
// acted on only when nothing but a run of ours can have left it: it is a
// regular file owned by the run's user (or root) with one link. A copy
// must moreover carry its record (tempname.h), which names a page in the
// same folder, opened there without following a link, that still has the
// recorded device and inode. Only root or the run's user can write a file
// they own, so the record of such a copy is as trustworthy as the run.
// Anything else with such a name is reported and left alone.
//
// What the page then holds decides (the rewrite writes the new bytes from
// the start, then cuts the file to their length):
//   its old bytes or its new bytes     the copy is no longer needed: removed
//   new bytes up to some point, old    a crash in the rewrite: the old bytes
//   bytes after                        put back under every name, the copy
//                                      removed
//   anything else                      edited since: page and copy are left
//                                      alone and the page is named
// A copy whose page is gone is removed once, with a line saying so.
//
// Error handling: a WriteResult saying why the file could not be put right
// (or, for Refused, why it is not provably ours); the page and the file are
// then as far as the failure left them, and a later run tries again.
#pragma once

#include <cstdint>
#include <string>

#include "os/writeresult.h"

namespace sw::plat {

enum class LeftoverAction {
    Removed,    // a temporary file, removed
    Restored,   // the copy of a page rewritten in place: the page restored from it, the copy removed
    Discarded,  // a copy whose page is whole (its old or its new text): the copy removed
    PageGone,   // a copy of ours whose page no longer exists: the copy removed
    PageEdited, // the page was edited after the crash: page and copy left alone
    Refused,    // not provably ours: left alone; the result says why
    InUse,      // a run is using it right now, or has just removed it: left alone
};

struct LeftoverOutcome {
    LeftoverAction action = LeftoverAction::InUse;
    // For PageEdited: the page's path and the file it is, whose other
    // names are to be left alone as well.
    std::string page;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

class FolderHandle;

// `outcome` is set when the result is done, and for Refused. A path below
// `start` (the run's start folder, held open) is reached from it with no
// link on the way.
WriteResult recoverLeftover(const std::string& path, LeftoverOutcome& outcome, const FolderHandle* start = nullptr);

// Whether `path` is a name of that page (of a PageEdited outcome).
bool isNameOf(const std::string& path, const LeftoverOutcome& page);

} // namespace sw::plat
