// How a page is replaced on POSIX, step by step, and what a crash leaves:
//
// 1. open: the page (a link's target) is opened read-only and held with a
//    shared flock; its identity is noted. Nothing is changed yet.
// 2. lockForReplace: the flock becomes exclusive, so programs that lock
//    before they write wait for us from here to the end.
// 3. writeReplacement: the new contents go to a file without a name in the
//    page's folder (O_TMPFILE; where the file system has none, a hidden
//    ".NAME.swtmp-XXXXXX" file instead, the one thing a crash here can leave,
//    and recoverLeftover removes it). Owner and group, mode and ACL
//    (libacl's perm_copy_fd) and the other extended attributes (libattr's
//    attr_copy_fd) are carried over; the file is synced now or, in a batch,
//    later by syncReplacements. The page is still untouched.
// 4. commit: the page's identity is compared with step 1 (a page that
//    changed is left alone); the nameless file gets its temporary name and
//    is renamed over the page at once. rename is atomic: a crash leaves the
//    old or the new page, at worst with the temporary name beside it.
//    The caller then syncs the folder, so the new name survives a power loss.
// 5. release: the old page, still open and locked, is looked at once more;
//    what a program that takes no lock appended to it between the check and
//    the rename is appended to the new page. Once the old file is closed
//    the lock goes, and a program waiting for it finds the new page in its
//    place.
//
// A page with more than one link cannot be renamed over without splitting its
// names, so it is rewritten in place instead: first a copy of the original is
// written and synced as ".NAME.swtmp-XXXXXX" and renamed to
// ".NAME.swold-XXXXXX" (so a copy by that name is always complete), the
// folder synced; then the page is overwritten and synced, and the copy
// removed. A crash in between leaves the copy; recoverLeftover puts it back.
#include "os/pagefile.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

#include "os/faultpoint.h"
#include "os/oserror.h"
#include "os/unix/posixread.h"
#include "os/tempname.h"

namespace sw::plat {

namespace {

// True, with errno set, when the call at `point` is to fail.
bool failsHere(FaultPoint point)
{
    int err = 0;
    if (!faultAt(point, err))
        return false;
    errno = err;
    return true;
}

// A descriptor closed on every path.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    void reset(int fd = -1) noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

[[noreturn]] void failWith(int err) { throw WriteFailed(osErrorText(err)); }

[[noreturn]] void failWith(const std::string& what, int err)
{
    throw WriteFailed(what + " (" + osErrorText(err) + ")");
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }
std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A hidden name beside the page, cut so that it stays within the file
// system's name limit.
std::string leftoverName(const std::string& target, std::string_view tag)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(kLeftoverSuffixLength, 'X');
    for (char& c : suffix)
        c = kChars[random() % (sizeof kChars - 1)];
    const std::size_t room = NAME_MAX - 1 - tag.size() - kLeftoverSuffixLength;
    return folderOf(target) + "." + baseOf(target).substr(0, room) + std::string(tag) + suffix;
}

// Creates a new named file for a leftover tag, held with an exclusive flock
// so that another run's recoverLeftover leaves it alone while we use it.
int createNamed(const std::string& target, std::string_view tag, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = leftoverName(target, tag);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

void writeAll(int fd, std::span<const std::string_view> pieces, off_t offset = -1)
{
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (std::string_view piece : pieces)
        if (!piece.empty())
            iov.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});

    std::size_t next = 0;
    while (next < iov.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(iov.size() - next, IOV_MAX));
        ssize_t n;
        if (failsHere(FaultPoint::Write)) {
            n = -1;
        } else {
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
            failWith(errno);
        }
        if (n == 0)
            failWith(EIO); // no progress on a regular file: give up rather than spin
        if (offset >= 0)
            offset += n;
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

void syncData(int fd)
{
    if (failsHere(FaultPoint::Sync) || ::fdatasync(fd) != 0)
        failWith(errno);
}

// Copies every byte of `from` to `to` from their starts, in the kernel.
void copyContents(int from, int to)
{
    off_t in = 0, out = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, 1 << 30, 0);
        if (n == 0)
            break;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            failWith(errno);
        // Without copy_file_range: read and write.
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t r = ::pread(from, buffer, sizeof buffer, in);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                failWith(errno);
            if (r == 0)
                return;
            const std::string_view piece(buffer, static_cast<std::size_t>(r));
            writeAll(to, std::span(&piece, 1), out);
            in += r;
            out += r;
        }
    }
}

// Owner and group, mode and ACL, extended attributes: all of them, or the
// reason why not.
void carryPermissions(const std::string& page, int pageFd, const struct stat& original, int fd)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        failWith(errno);
    // Only root may give a file away; a page we may not give back to its
    // owner is not replaced, or its owner would change.
    if ((now.st_uid != original.st_uid || now.st_gid != original.st_gid) &&
        ::fchown(fd, original.st_uid, original.st_gid) != 0)
        failWith("could not keep the owner", errno);
    // Most pages carry no ACL and no attribute at all: then, when the new
    // file got none either (say, a default ACL of the folder), the mode is
    // all there is to carry, and asking the libraries would cost more calls.
    if (::flistxattr(pageFd, nullptr, 0) == 0 && ::flistxattr(fd, nullptr, 0) == 0) {
        if (::fchmod(fd, original.st_mode & 07777) != 0)
            failWith("could not keep the permissions", errno);
        return;
    }
    if (::perm_copy_fd(page.c_str(), pageFd, page.c_str(), fd, nullptr) != 0)
        failWith("could not keep the permissions", errno);
    // The default check leaves out what perm_copy_fd carried (the ACLs) and
    // what only the kernel may write.
    if (::attr_copy_fd(page.c_str(), pageFd, page.c_str(), fd, nullptr, nullptr) != 0)
        failWith("could not keep the extended attributes", errno);
    // perm_copy_fd sets the permission bits; set-user and set-group bits too.
    if ((original.st_mode & 07000) && ::fchmod(fd, original.st_mode & 07777) != 0)
        failWith("could not keep the permissions", errno);
}

bool sameIdentity(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A page's folder, held open while pages of it are in hand, so that each
// page's name is looked up in it alone and not along its whole path again.
struct Folder {
    Fd fd;
    std::string path; // as folderOf gives it
};

// Pages come folder by folder, opened on one thread: its last folder is
// kept for as long as a page of it is. Null when the folder cannot be
// opened; the page's path is used whole then.
std::shared_ptr<const Folder> folderFor(const std::string& path)
{
    thread_local std::string lastPath;
    thread_local std::weak_ptr<const Folder> last;
    if (auto held = last.lock(); held && lastPath == path)
        return held;
    auto folder = std::make_shared<Folder>();
    folder->fd.reset(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder->fd)
        return nullptr;
    folder->path = path;
    lastPath = path;
    last = folder;
    return folder;
}

} // namespace

struct PageFile::Impl {
    Fd page;                 // the page, read-only, with our flock
    int osError = 0;
    std::string target;      // the real file, every symbolic link resolved
    std::shared_ptr<const Folder> folder; // target's folder, when held open
    struct stat read {};     // its identity when it was opened
    bool exclusive = false;
    bool inPlace = false;    // several links: rewritten in place at commit
    Fd temp;                 // the replacement
    std::string tempName;    // set while it has a name
    std::string newContents; // a page written in place keeps its new bytes until commit
    bool synced = false;
    std::string changedFolder;

    void dropTemp() noexcept
    {
        if (!tempName.empty()) {
            ::unlink(tempName.c_str());
            tempName.clear();
        }
        temp.reset();
    }

    // A path for the *at calls: a name in `folder`, or the whole path.
    int at() const noexcept { return folder ? folder->fd.get() : AT_FDCWD; }
    const char* inFolder(const std::string& path) const noexcept
    {
        return folder ? path.c_str() + folder->path.size() : path.c_str();
    }

    // What the page's name shows now is the file we read, unchanged. That
    // file is still open, so no other file can have its inode number: the
    // same identity by name is the same by descriptor.
    void checkUnchanged()
    {
        struct stat byName {};
        if (::fstatat(at(), inFolder(target), &byName, 0) != 0 || !sameIdentity(read, byName))
            throw PageChanged();
    }

    void commitByRename();
    void commitInPlace();
};

PageFile::PageFile() : m_impl(std::make_unique<Impl>()) {}

PageFile::~PageFile() { abandon(); }

int PageFile::osError() const noexcept { return m_impl->osError; }

const std::string& PageFile::changedFolder() const noexcept { return m_impl->changedFolder; }

std::intptr_t PageFile::replacementHandle() const noexcept { return m_impl->temp.get(); }

std::uint64_t PageFile::device() const noexcept { return m_impl->read.st_dev; }

void PageFile::markSynced() noexcept
{
    if (m_impl->temp)
        m_impl->synced = true;
}

void PageFile::abandon() noexcept
{
    Impl& d = *m_impl;
    d.dropTemp();
    d.page.reset();
    d.newContents.clear();
    d.exclusive = false;
}

bool PageFile::open(const std::string& path)
{
    Impl& d = *m_impl;
    abandon();
    d.osError = 0;
    d.changedFolder.clear();
    if (path.empty()) {
        d.osError = ENOENT;
        return false;
    }
    // Non-blocking, so that a FIFO in a site's tree cannot stall a run. Most
    // pages are no link: opening without following one tells, and saves
    // resolving the path for every page.
    d.target = path;
    d.folder = folderFor(folderOf(path));
    int fd = ::openat(d.at(), d.inFolder(path), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) {
            d.osError = errno;
            return false;
        }
        d.target = real;
        std::free(real);
        d.folder.reset();
        fd = ::open(d.target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (fd < 0) {
        d.osError = errno;
        return false;
    }
    d.page.reset(fd);
    if (::fstat(fd, &d.read) != 0 || S_ISDIR(d.read.st_mode)) {
        d.osError = S_ISDIR(d.read.st_mode) ? EISDIR : errno;
        d.page.reset();
        return false;
    }
    if (int err = lockNoWait(fd, LOCK_SH)) {
        d.osError = err;
        d.page.reset();
        return false;
    }
    return true;
}

void PageFile::readAll(std::string& bytes)
{
    Impl& d = *m_impl;
    constexpr int kFileNotOpen = 103;
    if (!d.page)
        throw EInOutError(kFileNotOpen);
    // A page that grows after it was opened is never replaced (its size
    // no longer matches at the commit), so reading up to the size it had
    // then is enough, and saves asking for more.
    readRemaining(d.page.get(), S_ISREG(d.read.st_mode) ? static_cast<std::size_t>(d.read.st_size) : 0, bytes,
                  false);
}

bool PageFile::lockForReplace()
{
    Impl& d = *m_impl;
    d.osError = 0;
    if (!d.page) {
        d.osError = EBADF;
        return false;
    }
    // Renaming over a device or a FIFO would replace it with a plain file.
    if (!S_ISREG(d.read.st_mode)) {
        d.osError = EINVAL;
        return false;
    }
    if (::faccessat(d.at(), d.inFolder(d.target), W_OK, AT_EACCESS) != 0) {
        d.osError = errno;
        return false;
    }
    if (int err = lockNoWait(d.page.get(), LOCK_EX)) {
        d.osError = err;
        return false;
    }
    d.exclusive = true;
    return true;
}

void PageFile::writeReplacement(std::span<const std::string_view> pieces, bool sync)
{
    Impl& d = *m_impl;
    if (!d.exclusive)
        throw std::logic_error("PageFile::writeReplacement without lockForReplace");
    d.dropTemp();
    d.synced = false;
    try {
        if (d.read.st_nlink > 1) {
            // Written in place at commit; the copy of the original is the
            // replacement's stand-in until then.
            d.inPlace = true;
            int fd = failsHere(FaultPoint::CreateTemp) ? -1 : createNamed(d.target, kTempTag, d.tempName);
            if (fd < 0)
                failWith(errno);
            d.temp.reset(fd);
            copyContents(d.page.get(), fd);
            // Kept until commit, which writes them over the page.
            d.newContents.clear();
            for (std::string_view piece : pieces)
                d.newContents.append(piece);
        } else {
            d.inPlace = false;
            const std::string folder = folderOf(d.target);
            const char* here = d.folder || folder.empty() ? "." : folder.c_str();
            int fd = failsHere(FaultPoint::CreateTemp)
                         ? -1
                         : ::openat(d.at(), here, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOENT)
                failWith(errno);
            if (fd < 0) // no nameless files here: a hidden name instead
                fd = createNamed(d.target, kTempTag, d.tempName);
            if (fd < 0)
                failWith(errno);
            d.temp.reset(fd);
            if (d.tempName.empty())
                ::flock(fd, LOCK_EX | LOCK_NB);
            carryPermissions(d.target, d.page.get(), d.read, fd);
            writeAll(fd, pieces);
        }
        if (sync) {
            syncData(d.temp.get());
            d.synced = true;
        }
    } catch (...) {
        d.dropTemp();
        throw;
    }
}

void PageFile::commit()
{
    Impl& d = *m_impl;
    if (!d.temp)
        throw std::logic_error("PageFile::commit without a replacement");
    try {
        if (!d.synced) {
            syncData(d.temp.get());
            d.synced = true;
        }
        if (d.inPlace)
            d.commitInPlace();
        else
            d.commitByRename();
    } catch (...) {
        d.dropTemp();
        throw;
    }
    if (d.inPlace)
        abandon();
    // Otherwise the old file stays locked until release(): a writer waiting
    // for the lock then finds the new page in its place.
}

PageFile::LateWrites PageFile::release()
{
    Impl& d = *m_impl;
    LateWrites result = LateWrites::None;
    struct stat now {};
    // Size and modification time tell a write; the change time moved
    // anyway when the rename took the old file's name away.
    if (d.page && d.temp && d.tempName.empty() && ::fstat(d.page.get(), &now) == 0 &&
        (now.st_size != d.read.st_size || now.st_mtim.tv_sec != d.read.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != d.read.st_mtim.tv_nsec)) {
        result = LateWrites::Lost;
        if (now.st_size > d.read.st_size) {
            // Appended to the new page as appends, beside whoever appends
            // to it now.
            const std::string self = "/proc/self/fd/" + std::to_string(d.temp.get());
            Fd out(::open(self.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
            try {
                if (!out)
                    failWith(errno);
                std::string late(static_cast<std::size_t>(now.st_size - d.read.st_size), '\0');
                std::size_t got = 0;
                while (got < late.size()) {
                    const ssize_t n = ::pread(d.page.get(), late.data() + got, late.size() - got,
                                              d.read.st_size + static_cast<off_t>(got));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        failWith(n < 0 ? errno : EIO);
                    got += static_cast<std::size_t>(n);
                }
                const std::string_view piece = late;
                writeAll(out.get(), std::span(&piece, 1));
                syncData(out.get());
                result = LateWrites::Appended;
            } catch (const WriteFailed&) {
                result = LateWrites::Lost;
            }
        }
    }
    d.dropTemp();
    d.newContents.clear();
    d.exclusive = false;
    return result;
}

void PageFile::Impl::commitByRename()
{
    checkUnchanged();
    // A name only now, for the rename right after: a crash between the two
    // leaves it, and the next run removes it.
    if (tempName.empty()) {
        // A nameless file gets its name from its descriptor. Where the
        // kernel wants a privilege for that (older ones do), the way
        // through /proc needs none, and is taken from then on.
        static std::atomic<bool> byDescriptor{true};
        for (int attempt = 0;; ++attempt) {
            std::string name = leftoverName(target, kTempTag);
            int rc = -1;
            if (byDescriptor)
                rc = ::linkat(temp.get(), "", at(), inFolder(name), AT_EMPTY_PATH);
            if (rc != 0 && errno != EEXIST) {
                const std::string self = "/proc/self/fd/" + std::to_string(temp.get());
                rc = ::linkat(AT_FDCWD, self.c_str(), at(), inFolder(name), AT_SYMLINK_FOLLOW);
                if (rc == 0)
                    byDescriptor = false;
            }
            if (rc == 0) {
                tempName = std::move(name);
                break;
            }
            if (errno != EEXIST || attempt == 100)
                failWith(errno);
        }
    }
    if (failsHere(FaultPoint::Rename) ||
        ::renameat(at(), inFolder(tempName), at(), inFolder(target)) != 0)
        failWith(errno);
    tempName.clear();
    changedFolder = folderOf(target);
}

void PageFile::Impl::commitInPlace()
{
    // The copy of the original goes under its lasting name, durably, before
    // the page is touched.
    const std::string copyName = leftoverName(target, kOldCopyTag);
    const std::string folder = folderOf(target);
    if (::rename(tempName.c_str(), copyName.c_str()) != 0)
        failWith(errno);
    tempName = copyName;
    if (int err = syncFolder(folder))
        failWith(err);
    checkUnchanged();
    Fd out(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!out)
        failWith(errno);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0 || st.st_ino != read.st_ino || st.st_dev != read.st_dev)
        throw PageChanged();
    try {
        const std::string_view contents = newContents;
        writeAll(out.get(), std::span(&contents, 1), 0);
        if (::ftruncate(out.get(), static_cast<off_t>(contents.size())) != 0)
            failWith(errno);
        syncData(out.get());
    } catch (...) {
        // Put the original back from the copy; if even that fails, the copy
        // stays for the next run to restore.
        try {
            copyContents(temp.get(), out.get());
            if (::ftruncate(out.get(), read.st_size) == 0 && ::fdatasync(out.get()) == 0) {
                ::unlink(tempName.c_str());
            }
        } catch (...) {
        }
        tempName.clear();
        throw;
    }
    ::unlink(tempName.c_str());
    tempName.clear();
    changedFolder = folder;
}

void syncReplacements(std::span<PageFile* const> pages)
{
    if (failsHere(FaultPoint::BatchSync))
        failWith(errno);
#ifdef __linux__
    // One syncfs per file system writes every replacement of the batch out
    // with one device flush.
    std::set<std::uint64_t> done;
    for (PageFile* page : pages) {
        const int fd = static_cast<int>(page->replacementHandle());
        if (fd < 0 || !done.insert(page->device()).second)
            continue;
        if (::syncfs(fd) != 0)
            failWith(errno);
    }
#else
    for (PageFile* page : pages) {
        const int fd = static_cast<int>(page->replacementHandle());
        if (fd >= 0 && ::fdatasync(fd) != 0)
            failWith(errno);
    }
#endif
    for (PageFile* page : pages)
        page->markSynced();
}

int syncFolder(const std::string& folder)
{
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno;
    if (failsHere(FaultPoint::FolderSync) || ::fsync(fd.get()) != 0)
        return errno == EINVAL ? 0 : errno; // a file system that cannot sync folders has nothing to do
    return 0;
}

LeftoverAction recoverLeftover(const std::string& path)
{
    const std::string name = baseOf(path);
    const LeftoverKind kind = leftoverKind(name);
    if (kind == LeftoverKind::None)
        throw std::logic_error("recoverLeftover: no leftover name");
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        failWith(errno);
    // A run that is using it holds its lock.
    if (lockNoWait(fd.get(), LOCK_EX) != 0)
        return LeftoverAction::InUse;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        failWith(errno);
    if (!S_ISREG(st.st_mode))
        failWith(EINVAL);
    const std::string folder = folderOf(path);
    if (kind == LeftoverKind::OldCopy) {
        const std::string page = folder + pageNameOfLeftover(name);
        Fd out(::open(page.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        if (!out)
            failWith(errno);
        if (lockNoWait(out.get(), LOCK_EX) != 0)
            return LeftoverAction::InUse;
        copyContents(fd.get(), out.get());
        if (::ftruncate(out.get(), st.st_size) != 0 || ::fdatasync(out.get()) != 0)
            failWith(errno);
    }
    if (::unlink(path.c_str()) != 0)
        failWith(errno);
    syncFolder(folder);
    return kind == LeftoverKind::OldCopy ? LeftoverAction::Restored : LeftoverAction::Removed;
}

std::size_t raiseOpenFileLimit(std::size_t wanted) noexcept
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 256; // what every system allows
    if (limit.rlim_cur < wanted) {
        const rlim_t raised = std::min<rlim_t>(limit.rlim_max, wanted);
        if (::setrlimit(RLIMIT_NOFILE, &(limit.rlim_cur = raised, limit)) != 0)
            ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, wanted));
}

} // namespace sw::plat
