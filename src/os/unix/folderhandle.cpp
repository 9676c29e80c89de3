// Folders held by descriptor: below the start folder nothing is opened
// through a symbolic link.
#include "os/folderhandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace sw::plat {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

std::string withSeparator(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// openat2 with no link and no way out, where the kernel has it: one call
// for the whole relative path. -1 with ENOSYS where it has not.
int openat2Beneath(int at, const char* relative)
{
#if defined(__linux__) && defined(SYS_openat2)
    static std::atomic<bool> missing{false};
    if (!missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<unsigned long long>(kFolderFlags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        for (;;) {
            const long fd = ::syscall(SYS_openat2, at, relative, &how, sizeof how);
            if (fd >= 0)
                return static_cast<int>(fd);
            if (errno == EAGAIN || errno == EINTR)
                continue; // a rename elsewhere raced the lookup
            // ENOSYS on an old kernel; EPERM where a sandbox filters it.
            if (errno != ENOSYS && errno != EPERM)
                return -1;
            missing.store(true, std::memory_order_relaxed);
            break;
        }
    }
#else
    (void)at;
    (void)relative;
#endif
    errno = ENOSYS;
    return -1;
}

// The portable way: one openat per name, none of them through a link.
int walkBeneath(int at, std::string_view relative)
{
    FileHandle current(::fcntl(at, F_DUPFD_CLOEXEC, 0));
    if (!current)
        return -1;
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            errno = EXDEV; // as openat2 says for a way out
            return -1;
        }
        const int fd = ::openat(static_cast<int>(current.get()), name.c_str(), kFolderFlags);
        if (fd < 0)
            return -1;
        current.reset(fd);
    }
    return static_cast<int>(current.release());
}

} // namespace

int FolderHandle::openStart(const std::string& path)
{
    FileHandle fd(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno;
    char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (!real)
        return errno;
    m_realPath = withSeparator(real);
    std::free(real);
    m_handle = std::move(fd);
    m_path = path.empty() ? path : withSeparator(path);
    m_open = true;
    return 0;
}

int FolderHandle::openChild(const std::string& name, FolderHandle& out) const
{
    // Pages and leftovers are still named by their paths, so a folder is
    // not entered where its path could not be opened.
    if (m_path.size() + name.size() + 1 >= PATH_MAX)
        return ENAMETOOLONG;
    const int fd = ::openat(static_cast<int>(m_handle.get()), name.c_str(), kFolderFlags);
    if (fd < 0)
        return errno;
    out.m_handle.reset(fd);
    out.m_path = m_path + name + '/';
    out.m_realPath.clear();
    out.m_open = true;
    return 0;
}

int FolderHandle::openBeneath(std::string_view relative, FolderHandle& out) const
{
    const int at = static_cast<int>(m_handle.get());
    const std::string name(relative.empty() ? std::string_view(".") : relative);
    int fd = openat2Beneath(at, name.c_str());
    if (fd < 0 && errno == ENOSYS)
        fd = walkBeneath(at, relative);
    if (fd < 0)
        return errno;
    out.m_handle.reset(fd);
    out.m_path = m_path;
    out.m_path.append(relative);
    if (!relative.empty() && relative.back() != '/')
        out.m_path += '/';
    out.m_realPath.clear();
    out.m_open = true;
    return 0;
}

} // namespace sw::plat
