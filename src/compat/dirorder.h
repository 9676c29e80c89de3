// The order in which a directory search gives a folder's entries, the same
// on every system: "." and ".." first, then byte order after mapping ASCII
// a-z to A-Z, as NTFS gives them.
#pragma once

#include <string_view>

#include "compat/direntry.h"

namespace sw::plat {

bool isDotOrDotDot(std::string_view name);

// Names that differ only in case (possible on POSIX) fall back to plain byte
// order, so the result never depends on what the system happened to give.
bool dirEntryBefore(const DirEntry& a, const DirEntry& b);

} // namespace sw::plat
