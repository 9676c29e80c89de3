/*
 * Compares the old file with what was read of it and copies a pure append over to the new file,
 * synced before it counts as carried.
 */
#include "engine/replace/lateappend.h"

#include <span>
#include <string>

namespace sw::plat {

LateWrites carryLateAppends(const PageLock& oldPage, const TempFile& newPage)
{
    std::int64_t from = 0, sizeNow = 0;
    switch (oldPage.changeSinceRead(from, sizeNow)) {
    case PageLock::Change::None:
        return LateWrites::None;
    case PageLock::Change::Other:
        return LateWrites::Lost;
    case PageLock::Change::Appended:
        break;
    }
    FileHandle out;
    std::string late;
    // With from 1000 and sizeNow 1012, the last 12 bytes of the old file are read.
    if (newPage.openToAppend(out) != 0 ||
        readAt(oldPage.handle(), from, static_cast<std::size_t>(sizeNow - from), late) != 0)
        return LateWrites::Lost;
    const std::string_view piece = late;
    if (writePieces(out, std::span(&piece, 1)) != 0 || syncData(out) != 0)
        return LateWrites::Lost;
    return LateWrites::Appended;
}

} // namespace sw::plat
