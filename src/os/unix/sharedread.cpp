// The insert file opened and read on POSIX.
#include <poll.h>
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
    // Not blocking: opening a FIFO would otherwise wait for a writer where
    // no signal can end it (the handlers restart interrupted calls).
    if (stopRequested())
        return kWaitStopped;
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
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
        // Anything but a regular file is read only once poll says there is
        // something: on Linux a FIFO whose writer has not come yet shows
        // nothing (a read would say "end of file"), one whose writer left
        // shows a hang-up.
        if (!m_regular) {
            if (stopRequested())
                return kWaitStopped;
            pollfd ready{fd, POLLIN, 0};
            const int n = ::poll(&ready, 1, 100);
            if (n < 0 && errno != EINTR)
                return errno;
            if (n <= 0)
                continue;
        }
        // A regular file is read from its start again on every call.
        const ssize_t got = m_regular ? ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()))
                                      : ::read(fd, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || (!m_regular && errno == EAGAIN)))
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
