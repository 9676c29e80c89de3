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
#include "os/tempname.h"
#include "os/unix/posixpage.h"

namespace sw::plat {

namespace {

WriteResult refused(LeftoverOutcome& outcome, const char* why)
{
    outcome.action = LeftoverAction::Refused;
    return WriteResult::failed(why);
}

// How the page's bytes stand to the copy's old and new bytes, read side by
// side a chunk at a time.
enum class PageState { Old, New, Torn, Other };

// The bytes a crash in the rewrite can leave: the new bytes up to some
// point and the old ones after it, in a file as long as the longer of the
// old bytes and the new ones written so far.
int comparePage(const FileHandle& page, std::uint64_t pageSize, const FileHandle& copy, std::int64_t oldAt,
                std::uint64_t oldSize, std::int64_t newAt, std::uint64_t newSize, PageState& state)
{
    // newPrefix: how far the page is the new bytes; oldFrom: from where on
    // it is the old bytes (same length only).
    std::uint64_t newPrefix = 0;
    bool newPrefixEnded = false;
    std::uint64_t oldFrom = 0;
    const bool sameAsOld = pageSize == oldSize;
    std::string now;
    std::string old;
    std::string fresh;
    for (std::uint64_t done = 0; done < pageSize;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, pageSize - done));
        const auto at = static_cast<std::int64_t>(done);
        if (const int err = readAt(page, at, n, now))
            return err;
        if (!newPrefixEnded) {
            const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(n, newSize > done ? newSize - done : 0));
            if (const int err = readAt(copy, newAt + at, m, fresh))
                return err;
            std::size_t i = 0;
            while (i < m && now[i] == fresh[i])
                ++i;
            newPrefix += i;
            newPrefixEnded = i < n;
        }
        if (sameAsOld) {
            if (const int err = readAt(copy, oldAt + at, n, old))
                return err;
            for (std::size_t i = n; i > 0; --i)
                if (now[i - 1] != old[i - 1]) {
                    oldFrom = done + i;
                    break;
                }
        }
        done += n;
    }
    if (sameAsOld && oldFrom == 0)
        state = PageState::Old;
    else if (pageSize == newSize && newPrefix == pageSize)
        state = PageState::New;
    else if (pageSize > oldSize)
        state = pageSize <= newSize && newPrefix == pageSize ? PageState::Torn : PageState::Other;
    else
        state = sameAsOld && oldFrom <= newPrefix ? PageState::Torn : PageState::Other;
    return 0;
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
        std::string head;
        const auto headSize = std::min<std::uint64_t>(kCopyRecordMax, static_cast<std::uint64_t>(st.st_size));
        if (const int err = readAt(fd, 0, static_cast<std::size_t>(headSize), head))
            return WriteResult::failed(err);
        CopyRecord record;
        const std::size_t recordSize = parseCopyRecord(head, record);
        if (recordSize == 0 || record.owner != st.st_uid ||
            static_cast<std::uint64_t>(st.st_size) - recordSize != record.oldSize + record.newSize)
            return refused(outcome, "no record of its page");
        const auto oldAt = static_cast<std::int64_t>(recordSize);
        const auto newAt = oldAt + static_cast<std::int64_t>(record.oldSize);
        Sha256 oldHash;
        Sha256 newHash;
        if (const int err = hashRange(fd, oldAt, record.oldSize, oldHash))
            return WriteResult::failed(err);
        if (const int err = hashRange(fd, newAt, record.newSize, newHash))
            return WriteResult::failed(err);
        if (oldHash.hex() != record.oldHash || newHash.hex() != record.newHash)
            return refused(outcome, "its record does not match what it holds");
        // The copy's name holds the page's name, cut short only where the
        // two would not fit in one name.
        const std::string named = pageNameOfLeftover(name);
        if (!(record.pageName == named || (name.size() == NAME_MAX && record.pageName.starts_with(named))) ||
            static_cast<std::uint64_t>(st.st_dev) != record.device)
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
        PageState state = PageState::Other;
        if (const int err = comparePage(page, static_cast<std::uint64_t>(pageStat.st_size), fd, oldAt,
                                        record.oldSize, newAt, record.newSize, state))
            return WriteResult::failed(err);
        if (state == PageState::Old || state == PageState::New) {
            outcome.action = LeftoverAction::Discarded;
        } else if (state == PageState::Torn) {
            if (const int err = overwriteFrom(page, fd, oldAt, record.oldSize))
                return WriteResult::failed(err);
            outcome.action = LeftoverAction::Restored;
        } else {
            outcome.action = LeftoverAction::PageEdited;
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
