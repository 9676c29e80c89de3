// Leftovers on POSIX: a temporary file is removed; the copy of a page that
// was being rewritten in place is checked against its record and its page,
// then removed, after putting the page back where a crash tore it. A file
// that a run holds (its flock) is in use and left alone. Everything is
// looked up in its folder, opened from the start folder with no link on the
// way, and no name in it is followed if it is a link, so a folder or a name
// swapped meanwhile cannot send a write elsewhere.
#include "os/leftover.h"

#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "os/batchsync.h"
#include "os/folderhandle.h"
#include "os/oldcopy.h"
#include "os/tempname.h"
#include "os/unix/posixpage.h"

namespace sw::plat {

namespace {

WriteResult refused(LeftoverOutcome& outcome, const char* why)
{
    outcome.action = LeftoverAction::Refused;
    return WriteResult::failed(why);
}

// A temporary file gets the owner of its page, which may be another user
// than the run's; removing one of that user's files by such a name only
// removes a name that user may remove too.
bool ownsPageOf(int at, const std::string& name, const struct stat& temp)
{
    struct stat page {};
    return ::fstatat(at, pageNameOfLeftover(name).c_str(), &page, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(page.st_mode) && page.st_uid == temp.st_uid;
}

bool sameFile(const struct stat& st, const CopyRecord& record)
{
    return static_cast<std::uint64_t>(st.st_dev) == record.device &&
           static_cast<std::uint64_t>(st.st_ino) == record.inode;
}

} // namespace

WriteResult recoverLeftover(const std::string& path, LeftoverOutcome& outcome, const FolderHandle* start)
{
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const std::string name = path.substr(folder.size());
    const LeftoverKind kind = leftoverKind(name);
    if (kind == LeftoverKind::None)
        throw std::logic_error("recoverLeftover: no leftover name");
    outcome = {};
    FileHandle dir;
    if (start && start->isOpen() && folder.starts_with(start->path())) {
        FolderHandle opened;
        if (const int err = start->openBeneath(std::string_view(folder).substr(start->path().size()), opened))
            return WriteResult::failed(err);
        dir = opened.releaseHandle();
    } else {
        dir.reset(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!dir)
        return WriteResult::failed(errno);
    const int at = static_cast<int>(dir.get());

    // What the name is, before anything opens it (a device may act on open).
    struct stat st {};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? WriteResult{} : WriteResult::failed(errno); // gone: another run's, finished
    if (!S_ISREG(st.st_mode))
        return refused(outcome, "not a regular file");
    FileHandle fd(::openat(at, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return errno == ENOENT ? WriteResult{} : WriteResult::failed(errno);
    // A run that is using it holds its lock.
    if (lockNoWait(static_cast<int>(fd.get()), LOCK_EX) != 0)
        return {};
    if (::fstat(static_cast<int>(fd.get()), &st) != 0)
        return WriteResult::failed(errno);
    if (st.st_nlink == 0) // removed by the run that held it a moment ago
        return {};
    if (st.st_nlink != 1 || !S_ISREG(st.st_mode))
        return refused(outcome, "it has other links");
    if (st.st_uid != ::geteuid() && st.st_uid != 0 && !(kind == LeftoverKind::Temp && ownsPageOf(at, name, st)))
        return refused(outcome, "owned by another user");

    if (kind == LeftoverKind::OldCopy) {
        // The copy's name holds the page's name, cut short only where the
        // two would not fit in one name.
        CopyRecord record;
        CopyLayout layout;
        const std::uint64_t owner = st.st_uid;
        if (WriteResult read = readCopy(fd, static_cast<std::uint64_t>(st.st_size), name, name.size() == NAME_MAX,
                                        &owner, record, layout, outcome);
            !read.ok())
            return read;
        if (static_cast<std::uint64_t>(st.st_dev) != record.device)
            return refused(outcome, "its record names another page");

        struct stat pageStat {};
        if (::fstatat(at, record.pageName.c_str(), &pageStat, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return WriteResult::failed(errno);
            if (::unlinkat(at, name.c_str(), 0) != 0)
                return WriteResult::failed(errno);
            (void)syncFolder(folder);
            outcome.action = LeftoverAction::PageGone;
            return {};
        }
        if (!S_ISREG(pageStat.st_mode))
            return refused(outcome, "its page is not a regular file");
        if (!sameFile(pageStat, record))
            return refused(outcome, "its page is another file now");
        FileHandle page(
            ::openat(at, record.pageName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (!page)
            return WriteResult::failed(errno);
        if (::fstat(static_cast<int>(page.get()), &pageStat) != 0)
            return WriteResult::failed(errno);
        if (!sameFile(pageStat, record))
            return refused(outcome, "its page is another file now");
        // A run that holds the page is rewriting it now.
        if (lockNoWait(static_cast<int>(page.get()), LOCK_EX) != 0)
            return {};
        if (WriteResult settled = settlePage(page, static_cast<std::uint64_t>(pageStat.st_size), fd, layout,
                                             outcome.action);
            !settled.ok())
            return settled;
        if (outcome.action == LeftoverAction::PageEdited) {
            outcome.page = folder + record.pageName;
            outcome.device = record.device;
            outcome.inode = record.inode;
            return {};
        }
    } else {
        outcome.action = LeftoverAction::Removed;
    }
    if (::unlinkat(at, name.c_str(), 0) != 0) {
        outcome.action = LeftoverAction::InUse;
        return WriteResult::failed(errno);
    }
    (void)syncFolder(folder);
    return {};
}

bool isNameOf(const std::string& path, const LeftoverOutcome& page)
{
    struct stat st {};
    return page.action == LeftoverAction::PageEdited && ::stat(path.c_str(), &st) == 0 &&
           static_cast<std::uint64_t>(st.st_dev) == page.device && static_cast<std::uint64_t>(st.st_ino) == page.inode;
}

} // namespace sw::plat
