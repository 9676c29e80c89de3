// The replacement's file operations on POSIX: writev in as few calls as the
// pieces allow, fdatasync, copy_file_range with a read and write where the
// kernel has none.
#include "os/filehandle.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "os/faultpoint.h"

namespace sw::plat {

// Takes ownership of the new descriptor: the one held before is closed first. A negative value
// means nothing is held, so it is never passed to close.
void FileHandle::reset(std::intptr_t handle) noexcept
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
    m_handle = handle;
}

// Returns 0 once every byte is written, otherwise an errno value, and part of the data may then be
// in the file. A negative offset writes at the descriptor's own position. The iovecs point into
// the caller's pieces, so these must stay alive until the return.
int writePieces(const FileHandle& file, std::span<const std::string_view> pieces, std::int64_t offset,
                FaultPoint point)
{
    const int fd = static_cast<int>(file.get());
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    // Empty pieces are left out: a call made up of them alone would write 0 bytes and be taken for
    // EIO below.
    for (std::string_view piece : pieces)
        if (!piece.empty())
            iov.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});

    std::size_t next = 0;
    while (next < iov.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(iov.size() - next, IOV_MAX));
        ssize_t n;
        int fault = 0;
        // An injected error takes the same path as one from the kernel, so an injected EINTR is
        // retried too.
        if (faultAt(point, fault)) {
            errno = fault;
            n = -1;
        } else {
            // Declared outside the branch that fills it, because `use` may point into it until the
            // write returns. With a limit of 5, pieces of 3 and 4 bytes are handed over as 3 and
            // 2; iov itself keeps the full lengths.
            std::vector<iovec> prefix;
            const iovec* use = &iov[next];
            int useCount = count;
            if (std::size_t room = writeLimit(); room > 0) {
                // Hand the kernel only a prefix, so a short write may end
                // inside any piece.
                for (int i = 0; i < count && room > 0; ++i) {
                    iovec part = iov[next + i];
                    part.iov_len = std::min(part.iov_len, room);
                    room -= part.iov_len;
                    prefix.push_back(part);
                }
                use = prefix.data();
                useCount = static_cast<int>(prefix.size());
            }
            n = offset >= 0 ? ::pwritev(fd, use, useCount, offset) : ::writev(fd, use, useCount);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO; // no progress on a regular file: give up rather than spin
        if (offset >= 0)
            offset += n;
        auto done = static_cast<std::size_t>(n);
        // Steps past what was written. With pieces of 3, 4 and 5 bytes and n = 5, the first is
        // finished and the second moves on by 2 with 2 left, where the next call starts.
        while (done > 0) {
            if (done >= iov[next].iov_len) {
                done -= iov[next].iov_len;
                ++next;
            } else {
                iov[next].iov_base = static_cast<char*>(iov[next].iov_base) + done;
                iov[next].iov_len -= done;
                done = 0;
            }
        }
    }
    return 0;
}

// O_EXCL makes an existing name, even a link, fail with EEXIST. On failure `file` keeps what it
// held.
int createNewFile(const std::string& path, FileHandle& file)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    file.reset(fd);
    return 0;
}

int syncData(const FileHandle& file)
{
    int fault = 0;
    if (faultAt(FaultPoint::Sync, fault))
        return fault;
    return ::fdatasync(static_cast<int>(file.get())) == 0 ? 0 : errno;
}

// Never asks faultAt, so an injected Sync fault cannot make it fail.
int syncDataPastFaults(const FileHandle& file)
{
    return ::fdatasync(static_cast<int>(file.get())) == 0 ? 0 : errno;
}

// Both offsets are explicit and start at 0, so neither descriptor's own position matters. The
// target is not shortened: bytes beyond the copied length stay.
int copyContents(const FileHandle& fromFile, const FileHandle& toFile)
{
    const int from = static_cast<int>(fromFile.get());
    const int to = static_cast<int>(toFile.get());
    off_t in = 0, out = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, 1 << 30, 0);
        if (n == 0)
            return 0;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // These errors lead to the plain loop, which goes on from `in` and `out`, so what was
        // already copied is not repeated.
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return errno;
        // Without copy_file_range: read and write.
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t r = ::pread(from, buffer, sizeof buffer, in);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return errno;
            if (r == 0)
                return 0;
            const std::string_view piece(buffer, static_cast<std::size_t>(r));
            if (const int err = writePieces(toFile, std::span(&piece, 1), out))
                return err;
            in += r;
            out += r;
        }
    }
}

int truncateTo(const FileHandle& file, std::int64_t size)
{
    return ::ftruncate(static_cast<int>(file.get()), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

// All or nothing: a file that ends before `size` bytes gives EIO, and `bytes` then still has its
// full size, with zeros after what was read.
int readAt(const FileHandle& file, std::int64_t offset, std::size_t size, std::string& bytes)
{
    bytes.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(static_cast<int>(file.get()), bytes.data() + got, size - got,
                                  static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {
constexpr const char* kCapability = "security.capability";
}

// No such attribute, or a file system without support, counts as success with an empty value. One
// longer than the buffer is an error (ERANGE), not cut short.
int readCapability(const FileHandle& file, std::string& value)
{
    value.clear();
    char buffer[256];
    const ssize_t size = ::fgetxattr(static_cast<int>(file.get()), kCapability, buffer, sizeof buffer);
    if (size >= 0) {
        value.assign(buffer, static_cast<std::size_t>(size));
        return 0;
    }
    return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
}

// An empty value, as readCapability gives for none, writes nothing and leaves an attribute already
// on the file in place.
int writeCapability(const FileHandle& file, const std::string& value)
{
    if (value.empty())
        return 0;
    return ::fsetxattr(static_cast<int>(file.get()), kCapability, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

} // namespace sw::plat
