// The page held on POSIX: opened read-only under a shared flock, which
// becomes exclusive when the page is taken for replacing, so that programs
// that lock before they write wait for us from then to the end; its
// identity noted at the open and compared before the replacement goes in.
#include "os/pagelock.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/unix/posixpage.h"

namespace sw::plat {

namespace {

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

bool sameIdentity(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Pages come folder by folder, opened on one thread: its last folder is
// kept for as long as a page of it is. Null when the folder cannot be
// opened; the page's path is used whole then.
std::shared_ptr<const HeldFolder> folderFor(const std::string& path, LastFolder* kept)
{
    if (kept && kept->folder && kept->folder->path == path)
        return kept->folder;
    thread_local std::string lastPath;
    thread_local std::weak_ptr<const HeldFolder> last;
    if (auto held = last.lock(); held && lastPath == path)
        return held;
    auto folder = std::make_shared<HeldFolder>();
    folder->fd.reset(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder->fd)
        return nullptr;
    folder->path = path;
    lastPath = path;
    last = folder;
    if (kept)
        kept->folder = folder;
    return folder;
}

// The same for a page below the run's start folder: its folder opened from
// the start folder with no link on the way. Null, and `err` set, when that
// cannot be done (a folder on the way is a link now, or gone).
std::shared_ptr<const HeldFolder> folderBeneath(const FolderHandle& start, const std::string& path, int& err,
                                                LastFolder* kept)
{
    if (kept && kept->folder && kept->folder->path == path && kept->folder->beneath == &start)
        return kept->folder;
    thread_local std::string lastPath;
    thread_local std::weak_ptr<const HeldFolder> last;
    if (auto held = last.lock(); held && lastPath == path)
        return held;
    FolderHandle opened;
    if ((err = start.openBeneath(std::string_view(path).substr(start.path().size()), opened)) != 0)
        return nullptr;
    auto folder = std::make_shared<HeldFolder>();
    folder->fd = opened.releaseHandle();
    folder->path = path;
    folder->beneath = &start;
    lastPath = path;
    last = folder;
    if (kept)
        kept->folder = folder;
    return folder;
}

constexpr int kPageFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

} // namespace

int lockNoWait(int fd, int operation)
{
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

int readRemaining(int fd, std::size_t sizeSeen, std::string& bytes, bool pastSize)
{
    const std::size_t old = bytes.size();
    // Up to `size` bytes at `into`; 0 at the end, -1 on failure.
    int err = 0;
    auto readSome = [&](char* into, std::size_t size) -> ssize_t {
        for (;;) {
            const ssize_t n = ::read(fd, into, size);
            if (n >= 0)
                return n;
            if (errno != EINTR) {
                err = errno;
                bytes.resize(old);
                return -1;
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
        const ssize_t n = readSome(bytes.data() + old + got, sizeSeen - got);
        if (n < 0)
            return err;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(old + got);
    if (got < sizeSeen)
        return 0; // the file shrank while we read it: its end is reached
    if (!pastSize && sizeSeen > 0)
        return 0;

    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = readSome(chunk, sizeof chunk);
        if (n < 0)
            return err;
        if (n == 0)
            return 0;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

PageLock::PageLock() : m_impl(std::make_unique<Impl>()) {}

PageLock::~PageLock() = default;

int PageLock::open(const std::string& path, const PageScope& scope)
{
    Impl& d = *m_impl;
    close();
    if (path.empty())
        return ENOENT;
    const FolderHandle* start =
        scope.start && scope.start->isOpen() && path.size() > scope.start->path().size() &&
                path.starts_with(scope.start->path())
            ? scope.start
            : nullptr;
    // Most pages are no link: opening without following one tells, and
    // saves resolving the path for every page.
    d.target = path;
    d.folderPath = folderOf(path);
    int err = 0;
    d.folder = start ? folderBeneath(*start, d.folderPath, err, scope.last) : folderFor(d.folderPath, scope.last);
    if (start && !d.folder)
        return err;
    int fd = ::openat(d.at(), d.inFolder(path), kPageFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real)
            return errno;
        d.target = real;
        std::free(real);
        // A device behind a link is not even opened.
        struct stat behind {};
        if (::stat(d.target.c_str(), &behind) == 0 && !S_ISREG(behind.st_mode) && !S_ISDIR(behind.st_mode))
            return kPageNotRegular;
        if (start && !scope.followLinksOutside) {
            const std::string& inside = start->realPath();
            if (!d.target.starts_with(inside) || d.target.size() == inside.size())
                return kPageLinkOutside;
            // Opened as the file below the start folder, with no link on
            // the way: a link swapped in since realpath is refused.
            d.target = start->path() + d.target.substr(inside.size());
            d.folderPath = folderOf(d.target);
            d.folder = folderBeneath(*start, d.folderPath, err, scope.last);
            if (!d.folder)
                return err;
            fd = ::openat(d.at(), d.inFolder(d.target), kPageFlags | O_NOFOLLOW);
        } else {
            d.folderPath = folderOf(d.target);
            d.folder.reset();
            fd = ::open(d.target.c_str(), kPageFlags);
        }
    }
    if (fd < 0)
        return errno;
    d.page.reset(fd);
    if (::fstat(fd, &d.read) != 0) {
        const int statErr = errno;
        d.page.reset();
        return statErr;
    }
    if (!S_ISREG(d.read.st_mode)) {
        d.page.reset();
        return S_ISDIR(d.read.st_mode) ? EISDIR : kPageNotRegular;
    }
    if (const int lockErr = lockNoWait(fd, LOCK_SH)) {
        d.page.reset();
        return lockErr;
    }
    return 0;
}

bool PageLock::isOpen() const noexcept { return static_cast<bool>(m_impl->page); }

int PageLock::read(std::string& bytes)
{
    Impl& d = *m_impl;
    if (!d.page)
        return EBADF;
    // A page that grows after it was opened is never replaced (its size
    // no longer matches at the commit), so reading up to the size it had
    // then is enough, and saves asking for more.
    return readRemaining(static_cast<int>(d.page.get()),
                         S_ISREG(d.read.st_mode) ? static_cast<std::size_t>(d.read.st_size) : 0, bytes, false);
}

int PageLock::readAt(std::int64_t offset, std::size_t size, std::string& bytes) const
{
    return plat::readAt(m_impl->page, offset, size, bytes);
}

int PageLock::takeForReplace()
{
    Impl& d = *m_impl;
    if (!d.page)
        return EBADF;
    // Renaming over a device or a FIFO would replace it with a plain file.
    if (!S_ISREG(d.read.st_mode))
        return EINVAL;
    if (::faccessat(d.at(), d.inFolder(d.target), W_OK, AT_EACCESS) != 0)
        return errno;
    return lockNoWait(static_cast<int>(d.page.get()), LOCK_EX);
}

bool PageLock::unchanged() const
{
    // The file that was read is still open, so no other file can have its
    // inode number: the same identity by name is the same by descriptor.
    const Impl& d = *m_impl;
    struct stat byName {};
    return ::fstatat(d.at(), d.inFolder(d.target), &byName, 0) == 0 && sameIdentity(d.read, byName);
}

PageLock::Change PageLock::changeSinceRead(std::int64_t& appendedFrom, std::int64_t& sizeNow) const
{
    const Impl& d = *m_impl;
    struct stat now {};
    // Size and modification time tell a write; the change time moved
    // anyway when the rename took the old file's name away.
    if (!d.page || ::fstat(static_cast<int>(d.page.get()), &now) != 0 ||
        (now.st_size == d.read.st_size && now.st_mtim.tv_sec == d.read.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == d.read.st_mtim.tv_nsec))
        return Change::None;
    appendedFrom = d.read.st_size;
    sizeNow = now.st_size;
    return now.st_size > d.read.st_size ? Change::Appended : Change::Other;
}

WriteResult PageLock::openForWriting(FileHandle& out) const
{
    const Impl& d = *m_impl;
    out.reset(::openat(d.at(), d.inFolder(d.target), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!out)
        return WriteResult::failed(errno);
    struct stat st {};
    if (::fstat(static_cast<int>(out.get()), &st) != 0 || st.st_ino != d.read.st_ino || st.st_dev != d.read.st_dev)
        return WriteResult::pageChanged();
    return {};
}

void PageLock::close() noexcept { m_impl->page.reset(); }

const std::string& PageLock::target() const noexcept { return m_impl->target; }
const std::string& PageLock::folder() const noexcept { return m_impl->folderPath; }
std::int64_t PageLock::sizeRead() const noexcept { return m_impl->read.st_size; }
std::uint64_t PageLock::links() const noexcept { return m_impl->read.st_nlink; }
std::uint64_t PageLock::device() const noexcept { return m_impl->read.st_dev; }
const FileHandle& PageLock::handle() const noexcept { return m_impl->page; }

} // namespace sw::plat
