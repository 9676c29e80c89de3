// What the units of the file layer share on POSIX: the advisory lock taken
// without waiting, reading a whole file, and the page as the other units
// see it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/filehandle.h"
#include "os/pagelock.h"

namespace sw::plat {

// Takes a flock without waiting. Returns 0 or the reason it failed.
int lockNoWait(int fd, int operation);

// Appends the `sizeSeen` bytes the file's size promised, read straight into
// place, and with `pastSize` whatever follows them. Returns 0 or the
// system's error, and then leaves `bytes` as it came.
int readRemaining(int fd, std::size_t sizeSeen, std::string& bytes, bool pastSize);

// A page's folder, held open while pages of it are in hand, so that each
// page's name is looked up in it alone and not along its whole path again.
struct HeldFolder {
    FileHandle fd;
    std::string path; // with its trailing '/', "" for here
    const FolderHandle* beneath = nullptr; // the start folder it was opened from, if any
};

struct PageLock::Impl {
    FileHandle page;                          // read-only, with our flock
    std::string target;                       // the real file, every symbolic link resolved
    std::string folderPath;                   // target's folder
    std::shared_ptr<const HeldFolder> folder; // target's folder, when held open
    struct stat read {};                      // the identity when it was opened

    // A path for the *at calls: a name in `folder`, or the whole path.
    int at() const noexcept { return folder ? static_cast<int>(folder->fd.get()) : AT_FDCWD; }
    const char* inFolder(const std::string& path) const noexcept
    {
        return folder ? path.c_str() + folder->path.size() : path.c_str();
    }
};

} // namespace sw::plat
