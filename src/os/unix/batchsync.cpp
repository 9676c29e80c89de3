// A batch's durability on POSIX: one syncfs per file system writes every
// replacement of the batch out with one device flush; a folder is synced
// with fsync once its renames are done.
#include "os/batchsync.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "os/faultpoint.h"

namespace sw::plat {

WriteResult syncFiles(std::span<const SyncTarget> files)
{
    if (int fault = 0; faultAt(FaultPoint::BatchSync, fault))
        return WriteResult::failed(fault);
#ifdef __linux__
    std::set<std::uint64_t> done;
    for (const SyncTarget& target : files) {
        if (!*target.file || !done.insert(target.device).second)
            continue;
        if (::syncfs(static_cast<int>(target.file->get())) != 0)
            return WriteResult::failed(errno);
    }
#else
    for (const SyncTarget& target : files) {
        if (*target.file && ::fdatasync(static_cast<int>(target.file->get())) != 0)
            return WriteResult::failed(errno);
    }
#endif
    return {};
}

int syncFolder(const std::string& folder)
{
    FileHandle fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errno;
    if (int fault = 0; faultAt(FaultPoint::FolderSync, fault))
        return fault == EINVAL ? 0 : fault;
    if (::fsync(static_cast<int>(fd.get())) != 0)
        return errno == EINVAL ? 0 : errno; // a file system that cannot sync folders has nothing to do
    return 0;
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

void returnLargeBlocks() noexcept
{
#ifdef __GLIBC__
    // A fixed threshold: glibc raises its own each time such a block is
    // freed, after which they all come from the pools. (Where jemalloc is
    // linked in, as in the Linux programs, glibc's pools go unused.)
    (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

} // namespace sw::plat
