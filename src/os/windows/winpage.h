// The page as the units of the file layer see it on Windows.
#pragma once

#include <windows.h>

#include <algorithm>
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

// The path of the file behind the handle, links resolved, so that the new
// contents land in a link's target and the temporary file is made beside it.
// The system gives it as "\\?\C:\..." or "\\?\UNC\server\..."; the
// plain form is kept, as the 8-bit calls count its length against MAX_PATH.
// Falls back to the path as given when the system cannot tell.
std::string finalPath(HANDLE h, const std::string& given);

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
    // What the file is (the volume's serial number and the file's index on
    // it stand for a device and an inode) and how many names it has.
    DWORD volume = 0;
    std::uint64_t fileIndex = 0;
    std::uint64_t links = 1;
};

inline std::uint64_t fileIndexOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// The longest part of a page's name that a leftover's name beside it keeps
// (".NAME.swtmp-XXXXXX"): within the file system's name limit, and the whole
// path within MAX_PATH, which the 8-bit calls keep to even where the page's
// own path just fits.
inline std::size_t leftoverBaseLimit(const std::string& folder)
{
    constexpr std::size_t kSuffix = 14; // "." and ".swtmp-XXXXXX"
    std::size_t limit = 255 - kSuffix;
    if (folder.size() + kSuffix < MAX_PATH - 1)
        limit = std::min(limit, MAX_PATH - 1 - kSuffix - folder.size());
    return limit;
}

} // namespace sw::plat
