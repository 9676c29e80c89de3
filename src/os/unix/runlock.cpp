// The run lock on POSIX: flock on the start folder and the folders above it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "os/filehandle.h"
#include "os/runlock.h"

namespace sw::plat {

struct RunLock::Held {
    std::vector<FileHandle> folders;
};

namespace {

bool sameFolder(int a, int b)
{
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

RunLock::RunLock() = default;
RunLock::~RunLock() = default;

bool RunLock::tryTake(const std::string& startDir)
{
    m_held.reset();
    // The chain from the start folder up to the root, through "..": the
    // folders themselves, whatever links the path went through.
    std::vector<FileHandle> chain;
    FileHandle start(::open(startDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!start)
        return true;
    chain.push_back(std::move(start));
    for (;;) {
        const int here = static_cast<int>(chain.back().get());
        FileHandle up(::openat(here, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up || sameFolder(here, static_cast<int>(up.get())))
            break;
        chain.push_back(std::move(up));
    }
    // From the top down, so that two runs never wait on each other in a
    // circle: the folders above shared, the start folder exclusive.
    auto held = std::make_unique<Held>();
    for (std::size_t i = chain.size(); i-- > 0;) {
        const int fd = static_cast<int>(chain[i].get());
        int result = 0;
        do
            result = ::flock(fd, (i == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB);
        while (result != 0 && errno == EINTR);
        if (result != 0 && errno == EWOULDBLOCK)
            return false; // what was taken goes with `held`
        if (result == 0)
            held->folders.push_back(std::move(chain[i]));
    }
    m_held = std::move(held);
    return true;
}

} // namespace sw::plat
