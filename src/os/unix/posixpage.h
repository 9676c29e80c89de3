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

#include "os/digest.h"
#include "os/filehandle.h"
#include "os/pagelock.h"

namespace sw::plat {

// Takes a flock without waiting. Returns 0 or the reason it failed.
int lockNoWait(int fd, int operation);

// Appends the `sizeSeen` bytes the file's size promised, read straight into
// place, and with `pastSize` whatever follows them. Returns 0 or the
// system's error, and then leaves `bytes` as it came.
int readRemaining(int fd, std::size_t sizeSeen, std::string& bytes, bool pastSize);

// A SHA-256 fed piece by piece, for the record of a copy: hex() is the
// digest in lower-case hex, empty when libcrypto cannot compute it.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view bytes);
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    bool m_ok;
};

// The stretches of a copy or a page are handled this many bytes at a time,
// so that a page of any size takes bounded memory.
inline constexpr std::size_t kCopyChunk = 1u << 20;

// Copies `size` bytes of `from` at `fromOffset` to `to` at `toOffset`, a
// chunk at a time, adding them to `hash` if given: 0 or the system's error.
int copyRange(const FileHandle& from, std::int64_t fromOffset, std::uint64_t size, const FileHandle& to,
              std::int64_t toOffset, Sha256* hash = nullptr);
// Adds `size` bytes of `file` at `offset` to `hash`, a chunk at a time.
int hashRange(const FileHandle& file, std::int64_t offset, std::uint64_t size, Sha256& hash);

// Writes the `size` bytes of `from` at `offset` over the whole file and
// makes them durable, the sync past the fault points (for putting a page
// back): 0 or the system's error.
int overwriteFrom(const FileHandle& file, const FileHandle& from, std::int64_t offset, std::uint64_t size);

// A page's folder, held open while pages of it are in hand, so that each
// page's name is looked up in it alone and not along its whole path again.
struct HeldFolder {
    FileHandle fd;
    std::string path; // with its trailing '/', "" for here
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
