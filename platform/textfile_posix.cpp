// Text files on POSIX: reading under a shared flock, and replacing a file's
// contents through a temporary file in the same folder that is renamed over
// the original once it is fully on disk.
#include "textfile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "faultinject_internal.h"
#include "oserror.h"

namespace sw::plat {


namespace {

// True (with errno set) when a test has armed a failure at `point`.
bool faultAt(testing::FaultPoint point)
{
    int err = 0;
    if (!testing::takeFault(point, err))
        return false;
    errno = err;
    return true;
}

ssize_t writevChecked(int fd, const iovec* iov, int count)
{
    if (faultAt(testing::FaultPoint::Write))
        return -1;
    if (testing::writeLimit() > 0) {
        // Hand the kernel only a prefix, so the caller sees a short write
        // that may end inside any piece.
        std::vector<iovec> prefix;
        std::size_t room = testing::writeLimit();
        for (int i = 0; i < count && room > 0; ++i) {
            iovec part = iov[i];
            part.iov_len = std::min(part.iov_len, room);
            room -= part.iov_len;
            prefix.push_back(part);
        }
        return ::writev(fd, prefix.data(), static_cast<int>(prefix.size()));
    }
    return ::writev(fd, iov, count);
}

// ---- helpers ---------------------------------------------------------------

// Takes a flock without waiting. Returns 0 or the reason it failed.
int lockNoWait(int fd, int operation)
{
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace

// ---- TextReader ------------------------------------------------------------

TextReader::~TextReader() { closeQuietly(static_cast<int>(m_handle)); }

bool TextReader::open(const std::string& path)
{
    closeQuietly(static_cast<int>(m_handle));
    m_handle = -1;
    m_osError = 0;

    // Non-blocking, so that a FIFO in a site's tree cannot stall a run.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        m_osError = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        m_osError = errno;
        closeQuietly(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        m_osError = EISDIR;
        closeQuietly(fd);
        return false;
    }
    if (int err = lockNoWait(fd, LOCK_SH)) {
        m_osError = err;
        closeQuietly(fd);
        return false;
    }
    m_handle = fd;
    m_size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
    return true;
}

void TextReader::readAll(std::string& bytes)
{
    constexpr int kFileNotOpen = 103;
    const int fd = static_cast<int>(m_handle);
    if (fd < 0)
        throw EInOutError(kFileNotOpen);

    const std::size_t old = bytes.size();
    // Up to `size` bytes at `into`; 0 at the end. A failure leaves `bytes`
    // as it came.
    auto readSome = [&](char* into, std::size_t size) {
        for (;;) {
            const ssize_t n = ::read(fd, into, size);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR) {
                const int err = errno;
                bytes.resize(old);
                throw ioErrorFromOs(err);
            }
        }
    };

    // Read what the size seen at opening promises straight into place, then
    // go on in chunks in case the file is growing or its size is not known.
    std::size_t want = m_size > 0 ? static_cast<std::size_t>(m_size) : 0;
    m_size = -1;
    // Room for the CR the splice may add before each LF of a page of bare
    // LFs, so that it needs no second buffer; capacity never touched costs
    // no memory.
    bytes.reserve(old + want + want / 4 + 2);
    bytes.resize(old + want);
    std::size_t got = 0;
    while (got < want) {
        const std::size_t n = readSome(bytes.data() + old + got, want - got);
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(old + got);
    if (got < want)
        return; // the file shrank while we read it: its end is reached

    char chunk[64 * 1024];
    while (const std::size_t n = readSome(chunk, sizeof chunk))
        bytes.append(chunk, n);
}

void TextReader::close()
{
    const int fd = static_cast<int>(m_handle);
    if (fd < 0)
        return;
    m_handle = -1;
    // The descriptor is gone even when close reports an error, so no retry.
    if (::close(fd) != 0)
        throw ioErrorFromOs(errno);
}

std::string readFileBytes(const std::string& path)
{
    if (path.empty())
        throw ioErrorFromOs(ENOENT);
    TextReader reader;
    if (!reader.open(path))
        throw ioErrorFromOs(reader.osError());
    std::string bytes;
    reader.readAll(bytes);
    reader.close();
    return bytes;
}

std::string readInsertFile(const std::string& path, std::size_t limit)
{
    if (path.empty())
        throw ioErrorFromOs(ENOENT);
    // Blocking: a FIFO is read once its writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw ioErrorFromOs(errno);
    struct Closer {
        int fd;
        ~Closer() { closeQuietly(fd); }
    } closer{fd};
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        throw ioErrorFromOs(errno);
    if (S_ISDIR(before.st_mode))
        throw ioErrorFromOs(EISDIR);
    const bool regular = S_ISREG(before.st_mode);
    if (regular) {
        if (int err = lockNoWait(fd, LOCK_SH))
            throw ioErrorFromOs(err);
    }

    auto readToEnd = [&](std::string& bytes) {
        bytes.clear();
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
            const ssize_t got = n >= 0 || errno != ESPIPE ? n : ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw ioErrorFromOs(errno);
            if (got == 0)
                return;
            bytes.append(chunk, static_cast<std::size_t>(got));
            if (bytes.size() > limit)
                throw AppError("The insert file is larger than " + std::to_string(limit >> 20) +
                               " MiB: " + path + ". Nothing done");
        }
    };

    std::string bytes;
    if (!regular) {
        readToEnd(bytes);
        return bytes;
    }
    auto sameFile = [](const struct stat& a, const struct stat& b) {
        return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
               a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
               a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    };
    // A file written a moment ago may be in the middle of being saved: wait
    // until it has been quiet for a little while (a few seconds at most),
    // and read again when it changed while it was read.
    constexpr long kQuietNs = 200'000'000;
    for (int attempt = 0; attempt < 40; ++attempt) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const long long age = (now.tv_sec - before.st_mtim.tv_sec) * 1'000'000'000LL + (now.tv_nsec - before.st_mtim.tv_nsec);
        if (age >= 0 && age < kQuietNs) {
            ::usleep(static_cast<useconds_t>((kQuietNs - age) / 1000 + 1000));
        } else {
            readToEnd(bytes);
            struct stat after {};
            if (::fstat(fd, &after) != 0)
                throw ioErrorFromOs(errno);
            if (sameFile(before, after) && bytes.size() == static_cast<std::size_t>(after.st_size))
                return bytes;
        }
        if (::fstat(fd, &before) != 0)
            throw ioErrorFromOs(errno);
    }
    // Never quiet: what was read last is whole as far as the file said.
    readToEnd(bytes);
    return bytes;
}

// ---- SafeReplace -----------------------------------------------------------

struct SafeReplace::Impl {
    int lockFd = -1;         // the target, held with an exclusive flock
    int osError = 0;
    std::string target;      // the real file, every symbolic link resolved
    struct stat original {}; // its owner and permission bits
    std::vector<std::string_view> pieces;
    std::string tempPath;    // set while a temporary file exists
    bool committed = false;

    void release()
    {
        if (!tempPath.empty()) {
            ::unlink(tempPath.c_str());
            tempPath.clear();
        }
        closeQuietly(lockFd);
        lockFd = -1;
        pieces.clear();
        committed = false;
    }

    [[noreturn]] void fail(int err, int tempFd)
    {
        closeQuietly(tempFd);
        if (!tempPath.empty()) {
            ::unlink(tempPath.c_str());
            tempPath.clear();
        }
        throw WriteFailed(osErrorText(err));
    }

    void writeAll(int fd);
};

SafeReplace::SafeReplace() : m_impl(std::make_unique<Impl>()) {}

SafeReplace::~SafeReplace() { m_impl->release(); }

int SafeReplace::osError() const noexcept { return m_impl->osError; }

bool SafeReplace::open(const std::string& path)
{
    Impl& d = *m_impl;
    d.release();
    d.osError = 0;
    if (path.empty()) {
        d.osError = ENOENT;
        return false;
    }

    // Resolve links, so that the new contents land in the link's target and
    // the temporary file is made beside it, on the same file system. Most
    // pages are no link: opening without following one tells, and saves
    // realpath's call per path component.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd >= 0) {
        d.target = path;
    } else if (errno == ELOOP) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) {
            d.osError = errno;
            return false;
        }
        d.target = real;
        std::free(real);
        fd = ::open(d.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (fd < 0) {
        d.osError = errno;
        return false;
    }
    if (::fstat(fd, &d.original) != 0) {
        d.osError = errno;
        closeQuietly(fd);
        return false;
    }
    // Renaming over a device or a FIFO would replace it with a plain file.
    if (!S_ISREG(d.original.st_mode)) {
        d.osError = S_ISDIR(d.original.st_mode) ? EISDIR : EINVAL;
        closeQuietly(fd);
        return false;
    }
    if (int err = lockNoWait(fd, LOCK_EX)) {
        d.osError = err;
        closeQuietly(fd);
        return false;
    }
    d.lockFd = fd;
    return true;
}

void SafeReplace::write(std::string_view bytes)
{
    if (!bytes.empty())
        m_impl->pieces.push_back(bytes);
}

void SafeReplace::Impl::writeAll(int fd)
{
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (std::string_view piece : pieces)
        iov.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});

    std::size_t next = 0;
    while (next < iov.size()) {
        int count = static_cast<int>(std::min<std::size_t>(iov.size() - next, IOV_MAX));
        ssize_t n = writevChecked(fd, &iov[next], count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, fd);
        }
        if (n == 0)
            fail(EIO, fd); // no progress on a regular file: give up rather than spin
        // Step past what was written; a piece written in part is trimmed.
        auto done = static_cast<std::size_t>(n);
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
}

void SafeReplace::commit()
{
    Impl& d = *m_impl;
    if (d.lockFd < 0)
        throw std::logic_error("SafeReplace::commit without a successful open");
    if (d.committed)
        throw std::logic_error("SafeReplace::commit called twice");

    // A hidden name, so that a finder looking for pages does not take it for
    // one; cut so that it stays within the file system's name limit.
    constexpr std::size_t kMaxBase = NAME_MAX - 14;
    const std::size_t slash = d.target.rfind('/');
    const std::string folder = d.target.substr(0, slash + 1);
    const std::string base = d.target.substr(slash + 1, kMaxBase);
    std::string temp = folder + "." + base + ".swtmp-XXXXXX";

    int fd = faultAt(testing::FaultPoint::CreateTemp) ? -1 : ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        d.fail(errno, -1);
    d.tempPath = temp;

    // Keep the owner where we may (only root may give a file away).
    if (::fchown(fd, d.original.st_uid, d.original.st_gid) != 0 && errno != EPERM)
        d.fail(errno, fd);
    if (::fchmod(fd, d.original.st_mode & 07777) != 0)
        d.fail(errno, fd);

    d.writeAll(fd);

    if (faultAt(testing::FaultPoint::Sync) || ::fdatasync(fd) != 0)
        d.fail(errno, fd);
    if (faultAt(testing::FaultPoint::Close)) {
        int err = errno;
        d.fail(err, fd);
    }
    if (::close(fd) != 0)
        d.fail(errno, -1); // the descriptor is released even when close fails
    if (faultAt(testing::FaultPoint::Rename) || ::rename(d.tempPath.c_str(), d.target.c_str()) != 0)
        d.fail(errno, -1);

    d.tempPath.clear();
    d.pieces.clear();
    d.committed = true;
}

} // namespace sw::plat
