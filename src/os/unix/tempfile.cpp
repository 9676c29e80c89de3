// The file that becomes a page, on POSIX. It is made without a name in the
// page's folder (O_TMPFILE); where the file system has none, as a hidden
// ".NAME.swtmp-XXXXXX" file instead, the one thing a crash before the
// rename can leave. Owner and group, mode and ACL (libacl's perm_copy_fd)
// and the other extended attributes (libattr's attr_copy_fd) are carried
// over. At the rename it gets its temporary name and is renamed over the
// page at once: rename is atomic, so a crash leaves the old or the new
// page, at worst with the temporary name beside it.
//
// The copy of a page rewritten in place is made the same way, without a
// name and under our flock from the start: it holds the record of what it
// is for (tempname.h), the old bytes and the new, copied and hashed a chunk
// at a time so that a page of any size takes bounded memory. It gets its name, owned by
// the run's user and with one link, only once it is complete and durable,
// so another run never meets it half made.
#include "os/tempfile.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <limits.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>

#include "core/numbertext.h"
#include "os/faultpoint.h"
#include "os/oldcopy.h"
#include "os/tempname.h"
#include "os/unix/posixpage.h"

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

std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A hidden name beside the page, cut so that it stays within the file
// system's name limit.
std::string leftoverName(const PageLock::Impl& page, std::string_view tag)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(kLeftoverSuffixLength, 'X');
    for (char& c : suffix)
        c = kChars[random() % (sizeof kChars - 1)];
    const std::size_t room = NAME_MAX - 1 - tag.size() - kLeftoverSuffixLength;
    return page.folderPath + "." + baseOf(page.target).substr(0, room) + std::string(tag) + suffix;
}

// Creates a new named file for a leftover tag, held with an exclusive flock
// so that another run's recoverLeftover leaves it alone while we use it.
int createNamed(const PageLock::Impl& page, std::string_view tag, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = leftoverName(page, tag);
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

constexpr const char* kCapability = "security.capability";

// Owner and group, mode and ACL, extended attributes: all of them, or the
// reason why not. The page's file capability goes to `capability` too: the
// contents written after this clear it on the new file.
WriteResult carryPermissions(const PageLock::Impl& page, int fd, std::string& capability)
{
    capability.clear();
    const struct stat& original = page.read;
    const int pageFd = static_cast<int>(page.page.get());
    const char* name = page.target.c_str();
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return WriteResult::failed(errno);
    // Only root may give a file away; a page we may not give back to its
    // owner is not replaced, or its owner would change.
    if ((now.st_uid != original.st_uid || now.st_gid != original.st_gid) &&
        ::fchown(fd, original.st_uid, original.st_gid) != 0)
        return WriteResult::failed("could not keep the owner", errno);
    // Most pages carry no ACL and no attribute at all: then, when the new
    // file got none either (say, a default ACL of the folder), the mode is
    // all there is to carry, and asking the libraries would cost more calls.
    if (::flistxattr(pageFd, nullptr, 0) == 0 && ::flistxattr(fd, nullptr, 0) == 0) {
        // A nameless file made with the page's mode has it already, unless
        // the umask took a bit away.
        if ((now.st_mode & 07777) != (original.st_mode & 07777) && ::fchmod(fd, original.st_mode & 07777) != 0)
            return WriteResult::failed("could not keep the permissions", errno);
        return {};
    }
    if (::perm_copy_fd(name, pageFd, name, fd, nullptr) != 0)
        return WriteResult::failed("could not keep the permissions", errno);
    // The default check leaves out what perm_copy_fd carried (the ACLs) and
    // what only the kernel may write.
    if (::attr_copy_fd(name, pageFd, name, fd, nullptr, nullptr) != 0)
        return WriteResult::failed("could not keep the extended attributes", errno);
    // Copied above where the run may set it (else the copy failed): kept
    // to be set again after the write.
    char value[64];
    const ssize_t size = ::fgetxattr(pageFd, kCapability, value, sizeof value);
    if (size > 0)
        capability.assign(value, static_cast<std::size_t>(size));
    else if (size < 0 && errno != ENODATA && errno != ENOTSUP)
        return WriteResult::failed("could not keep the file capabilities", errno);
    // perm_copy_fd sets the permission bits; set-user and set-group bits too.
    if ((original.st_mode & 07000) && ::fchmod(fd, original.st_mode & 07777) != 0)
        return WriteResult::failed("could not keep the permissions", errno);
    return {};
}

// A new file beside the page, under our flock: without a name where the
// file system allows, else with a hidden temporary `name`. A file without a
// name gets `nameless` as its mode (no one can open it until it has a
// name); one with a name is only ever made for its owner.
int createBeside(const PageLock::Impl& page, std::string& name, mode_t nameless)
{
    const char* here = page.folder || page.folderPath.empty() ? "." : page.folderPath.c_str();
    const int fd =
        failsHere(FaultPoint::CreateTemp) ? -1 : ::openat(page.at(), here, O_TMPFILE | O_RDWR | O_CLOEXEC, nameless);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX | LOCK_NB);
        return fd;
    }
    if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOENT)
        return -1;
    return createNamed(page, kTempTag, name); // no nameless files here
}

// Gives the nameless file `fd` a hidden name with `tag` beside the page.
// Where the kernel wants a privilege for linking a descriptor (older ones
// do), the way through /proc needs none, and is taken from then on.
WriteResult nameNameless(const PageLock::Impl& page, int fd, std::string_view tag, std::string& name)
{
    static std::atomic<bool> byDescriptor{true};
    for (int attempt = 0;; ++attempt) {
        std::string candidate = leftoverName(page, tag);
        int rc = -1;
        if (byDescriptor)
            rc = ::linkat(fd, "", page.at(), page.inFolder(candidate), AT_EMPTY_PATH);
        if (rc != 0 && errno != EEXIST) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            rc = ::linkat(AT_FDCWD, self.c_str(), page.at(), page.inFolder(candidate), AT_SYMLINK_FOLLOW);
            if (rc == 0)
                byDescriptor = false;
        }
        if (rc == 0) {
            name = std::move(candidate);
            return {};
        }
        if (errno != EEXIST || attempt == 100)
            return WriteResult::failed(errno);
    }
}

} // namespace

struct Sha256::Context {
    Context() : md(::EVP_MD_CTX_new()) {}
    ~Context() { ::EVP_MD_CTX_free(md); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    EVP_MD_CTX* md;
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    m_ok = m_context->md && ::EVP_DigestInit_ex(m_context->md, ::EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes)
{
    m_ok = m_ok && ::EVP_DigestUpdate(m_context->md, bytes.data(), bytes.size()) == 1;
}

std::string Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_ok || ::EVP_DigestFinal_ex(m_context->md, digest, &length) != 1)
        return {};
    m_ok = false; // finished: a second call has nothing to give
    return lowerHex(std::span<const unsigned char>(digest, length));
}

std::string sha256Hex(std::string_view bytes)
{
    Sha256 hash;
    hash.add(bytes);
    return hash.hex();
}

void TempFile::discard() noexcept
{
    (void)remove();
    m_file.reset();
}

int TempFile::remove() noexcept
{
    if (m_name.empty())
        return 0;
    const int rc = ::unlink(m_name.c_str());
    m_name.clear();
    return rc == 0 ? 0 : errno;
}

WriteResult TempFile::createFor(const PageLock& pageLock)
{
    discard();
    const PageLock::Impl& page = pageLock.impl();
    const int fd = createBeside(page, m_name, page.read.st_mode & 0777);
    if (fd < 0)
        return WriteResult::failed(errno);
    m_file.reset(fd);
    WriteResult carried = carryPermissions(page, fd, m_capability);
    if (!carried.ok())
        discard();
    return carried;
}

WriteResult TempFile::createCopyOf(const PageLock& pageLock, const NewBytes& newBytes)
{
    discard();
    const PageLock::Impl& page = pageLock.impl();
    const CopyRecord record{.pageName = baseOf(page.target),
                            .device = static_cast<std::uint64_t>(page.read.st_dev),
                            .inode = static_cast<std::uint64_t>(page.read.st_ino),
                            .owner = ::geteuid(),
                            .oldSize = static_cast<std::uint64_t>(pageLock.sizeRead()),
                            .newSize = 0,
                            .oldHash = {},
                            .newHash = {}};
    const int fd = createBeside(page, m_name, 0600);
    if (fd < 0)
        return WriteResult::failed(errno);
    m_file.reset(fd);
    if (WriteResult written = writeCopy(page.page, record, m_file, newBytes, m_copy); !written.ok()) {
        discard();
        return written;
    }
    return {};
}

WriteResult TempFile::putInPlaceOf(PageLock& pageLock)
{
    const PageLock::Impl& page = pageLock.impl();
    const int fd = static_cast<int>(m_file.get());
    if (!m_capability.empty() &&
        ::fsetxattr(fd, kCapability, m_capability.data(), m_capability.size(), 0) != 0)
        return WriteResult::failed("could not keep the file capabilities", errno);
    // A name only now, for the rename right after: a crash between the two
    // leaves it, and the next run removes it.
    if (m_name.empty())
        if (WriteResult named = nameNameless(page, fd, kTempTag, m_name); !named.ok())
            return named;
    if (failsHere(FaultPoint::Rename) ||
        ::renameat(page.at(), page.inFolder(m_name), page.at(), page.inFolder(page.target)) != 0)
        return WriteResult::failed(errno);
    m_name.clear();
    return {};
}

WriteResult TempFile::keepAsOldCopy(const PageLock& pageLock)
{
    const PageLock::Impl& page = pageLock.impl();
    if (m_name.empty())
        return nameNameless(page, static_cast<int>(m_file.get()), kOldCopyTag, m_name);
    std::string copyName = leftoverName(page, kOldCopyTag);
    if (::renameat(page.at(), page.inFolder(m_name), page.at(), page.inFolder(copyName)) != 0)
        return WriteResult::failed(errno);
    m_name = std::move(copyName);
    return {};
}

int TempFile::openToAppend(FileHandle& out) const
{
    // Appended as appends, beside whoever appends to it now.
    const std::string self = "/proc/self/fd/" + std::to_string(m_file.get());
    out.reset(::open(self.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    return out ? 0 : errno;
}

} // namespace sw::plat
