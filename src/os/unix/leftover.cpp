// Leftovers on POSIX: a temporary file is removed; the copy of a page that
// was being rewritten in place is copied back over the page, then removed.
// A file that a run holds (its flock) is in use and left alone.
#include "os/leftover.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "os/batchsync.h"
#include "os/tempname.h"
#include "os/unix/posixpage.h"

namespace sw::plat {

WriteResult recoverLeftover(const std::string& path, LeftoverAction& action)
{
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const std::string name = path.substr(folder.size());
    const LeftoverKind kind = leftoverKind(name);
    if (kind == LeftoverKind::None)
        throw std::logic_error("recoverLeftover: no leftover name");
    action = LeftoverAction::InUse;
    FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return WriteResult::failed(errno);
    // A run that is using it holds its lock.
    if (lockNoWait(static_cast<int>(fd.get()), LOCK_EX) != 0)
        return {};
    struct stat st {};
    if (::fstat(static_cast<int>(fd.get()), &st) != 0)
        return WriteResult::failed(errno);
    if (!S_ISREG(st.st_mode))
        return WriteResult::failed(EINVAL);
    if (kind == LeftoverKind::OldCopy) {
        const std::string page = folder + pageNameOfLeftover(name);
        FileHandle out(::open(page.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        if (!out)
            return WriteResult::failed(errno);
        if (lockNoWait(static_cast<int>(out.get()), LOCK_EX) != 0)
            return {};
        if (const int err = copyContents(fd, out))
            return WriteResult::failed(err);
        int err = truncateTo(out, st.st_size);
        if (!err)
            err = syncDataPastFaults(out);
        if (err)
            return WriteResult::failed(err);
    }
    if (::unlink(path.c_str()) != 0)
        return WriteResult::failed(errno);
    (void)syncFolder(folder);
    action = kind == LeftoverKind::OldCopy ? LeftoverAction::Restored : LeftoverAction::Removed;
    return {};
}

} // namespace sw::plat
