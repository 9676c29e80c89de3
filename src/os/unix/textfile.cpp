// Text files on POSIX: reading under a shared flock, the insert file read
// whole, and SafeReplace, one page replaced on its own through the page
// file (pagefile_posix.cpp).
#include "os/textfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "os/oserror.h"
#include "os/pagefile.h"
#include "os/unix/posixread.h"

namespace sw::plat {


namespace {

// ---- helpers ---------------------------------------------------------------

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

int lockNoWait(int fd, int operation)
{
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

void readRemaining(int fd, std::size_t sizeSeen, std::string& bytes, bool pastSize)
{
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
    // Room for the CR the splice may add before each LF of a page of bare
    // LFs, so that it needs no second buffer; capacity never touched costs
    // no memory.
    bytes.reserve(old + sizeSeen + sizeSeen / 4 + 2);
    bytes.resize(old + sizeSeen);
    std::size_t got = 0;
    while (got < sizeSeen) {
        const std::size_t n = readSome(bytes.data() + old + got, sizeSeen - got);
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(old + got);
    if (got < sizeSeen)
        return; // the file shrank while we read it: its end is reached
    if (!pastSize && sizeSeen > 0)
        return;

    char chunk[64 * 1024];
    while (const std::size_t n = readSome(chunk, sizeof chunk))
        bytes.append(chunk, n);
}

void TextReader::readAll(std::string& bytes)
{
    constexpr int kFileNotOpen = 103;
    const int fd = static_cast<int>(m_handle);
    if (fd < 0)
        throw EInOutError(kFileNotOpen);
    const std::size_t want = m_size > 0 ? static_cast<std::size_t>(m_size) : 0;
    m_size = -1;
    readRemaining(fd, want, bytes);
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
            // A regular file is read from its start again on every attempt.
            const ssize_t got = regular ? ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()))
                                        : ::read(fd, chunk, sizeof chunk);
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
    // An editor may be saving the file in place right now: a read is taken
    // only when a second one a moment later finds the same bytes and the
    // file unchanged in between, so a run never gets half a menu (or none).
    constexpr useconds_t kSettle = 50'000;
    std::string again;
    readToEnd(bytes);
    {
        // A file whose last change (its ctime, which no program can set
        // back) lies seconds in the past, and that did not change while it
        // was read, is not being saved now: no need to wait for a second look.
        constexpr time_t kQuietSeconds = 2;
        struct stat after {};
        struct timespec now {};
        if (::fstat(fd, &after) != 0)
            throw ioErrorFromOs(errno);
        if (sameFile(before, after) && ::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
            after.st_ctim.tv_sec <= now.tv_sec && now.tv_sec - after.st_ctim.tv_sec > kQuietSeconds)
            return bytes;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        ::usleep(kSettle);
        struct stat after {};
        readToEnd(again);
        if (::fstat(fd, &after) != 0)
            throw ioErrorFromOs(errno);
        if (sameFile(before, after) && again == bytes)
            return bytes;
        bytes.swap(again);
        before = after;
    }
    throw AppError("The insert file keeps changing: " + path + ". Nothing done");
}

// ---- SafeReplace -----------------------------------------------------------
//
// One page's replacement on its own, durably: the page file's steps (see
// pagefile_posix.cpp), with the sync done at once.

struct SafeReplace::Impl {
    PageFile page;
    bool open = false;
    bool committed = false;
    int osError = 0;
    std::vector<std::string_view> pieces;
};

SafeReplace::SafeReplace() : m_impl(std::make_unique<Impl>()) {}

SafeReplace::~SafeReplace() = default;

int SafeReplace::osError() const noexcept { return m_impl->osError; }

bool SafeReplace::open(const std::string& path)
{
    Impl& d = *m_impl;
    d.page.abandon();
    d.pieces.clear();
    d.open = d.committed = false;
    d.osError = 0;
    if (!d.page.open(path) || !d.page.lockForReplace()) {
        d.osError = d.page.osError();
        d.page.abandon();
        return false;
    }
    d.open = true;
    return true;
}

void SafeReplace::write(std::string_view bytes)
{
    if (!bytes.empty())
        m_impl->pieces.push_back(bytes);
}

void SafeReplace::commit()
{
    Impl& d = *m_impl;
    if (!d.open)
        throw std::logic_error("SafeReplace::commit without a successful open");
    if (d.committed)
        throw std::logic_error("SafeReplace::commit called twice");
    d.page.writeReplacement(d.pieces, true);
    d.page.commit();
    d.page.release();
    d.pieces.clear();
    d.committed = true;
}

} // namespace sw::plat
