// The page as the units of the file layer see it on Windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "os/filehandle.h"
#include "os/pagelock.h"

namespace sw::plat {

inline HANDLE toHandle(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.get()); }
inline std::intptr_t fromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// Only files on a disk: a device name such as "CON" would wait for input,
// and moving a file over a device is meaningless.
inline bool isDiskFile(HANDLE h) { return ::GetFileType(h) == FILE_TYPE_DISK; }

struct PageLock::Impl {
    std::string path;       // as given
    FileHandle reader;      // while the page is read: others may only read
    FileHandle held;        // once taken for replacing: open for writing, others may only read
    std::string target;     // the real file, links resolved
    std::string folderPath; // target's folder, with its separator
    DWORD attributes = 0;   // those the replacement keeps
    std::int64_t size = 0;  // as read (at the open, for a page read in pieces)
    // The page's last write at the open, and whether it moved before the
    // page was taken for replacing (a page read in pieces is not closed in
    // between, but nothing keeps others from writing once it is taken).
    std::uint64_t writeTime = 0;
    bool changed = false;
};

} // namespace sw::plat
