// The insert file opened and read on POSIX.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/sharedread.h"
#include "os/unix/posixpage.h"

namespace sw::plat {

int SharedRead::open(const std::string& path)
{
    m_file.reset();
    if (path.empty())
        return ENOENT;
    // Blocking: a FIFO is read once its writer comes.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return errno;
    struct stat st {};
    if (::fstat(static_cast<int>(file.get()), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    m_regular = S_ISREG(st.st_mode);
    m_opened = Stamp{st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    if (m_regular)
        if (const int err = lockNoWait(static_cast<int>(file.get()), LOCK_SH))
            return err;
    m_file = std::move(file);
    return 0;
}

int SharedRead::stamp(Stamp& out) const
{
    struct stat st {};
    if (::fstat(static_cast<int>(m_file.get()), &st) != 0)
        return errno;
    out = Stamp{st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    return 0;
}

int SharedRead::readAll(std::string& bytes, std::size_t limit, bool& tooLarge)
{
    const int fd = static_cast<int>(m_file.get());
    bytes.clear();
    tooLarge = false;
    char chunk[64 * 1024];
    for (;;) {
        // A regular file is read from its start again on every call.
        const ssize_t got = m_regular ? ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()))
                                      : ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (bytes.size() > limit) {
            tooLarge = true;
            return 0;
        }
    }
}

} // namespace sw::plat
