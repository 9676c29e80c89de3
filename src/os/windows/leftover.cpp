// Leftovers on Windows: a temporary file is removed; the copy of a page that
// was being rewritten in place is checked against its record and its page,
// then removed, after putting the page back where a crash tore it.
//
// A run holds its temporary files and copies without sharing them, and its
// pages letting others only read: opened here without sharing (a file) or
// for writing (a page), what a run is using fails with a sharing violation
// and is left to it without a word. Nothing is opened through a link (a
// reparse point), and what is opened must lie in the folder under the name
// looked at: a leftover or a page that is a link is not ours.
//
// Provably ours, here: a regular file with one name, beside the page its
// record names, whose volume serial number and file index the record
// carries, and whose bytes match the record's hashes. Who made the copy is
// not checked: a file's owner here is a security identifier, which for an
// elevated administrator's files is the Administrators group rather than
// the user, and the tests (under Wine) have no way to give a file to
// another user, so such a check could not be seen failing.
// A user who may create files in a page's folder but not write the page
// could therefore plant a copy that passes, if they can read the page and
// learn its file index; a site's folders are normally writable only by
// those who may write its pages.
#include "os/leftover.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "os/oldcopy.h"
#include "os/tempname.h"
#include "os/windows/winpage.h"

namespace sw::plat {

namespace {

WriteResult refused(LeftoverOutcome& outcome, const char* why)
{
    outcome.action = LeftoverAction::Refused;
    return WriteResult::failed(why);
}

// Errors that mean another run holds the file, or has just removed it (a
// file whose removal is pending cannot be opened).
bool inUseOrGone(DWORD err)
{
    return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_FILE_NOT_FOUND ||
           err == ERROR_PATH_NOT_FOUND;
}

// Removes the file open in `file` (its name goes when the handle closes),
// not whatever may carry its name by then.
int removeOpened(const FileHandle& file)
{
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(toHandle(file), FileDispositionInfo, &gone, sizeof gone)
               ? 0
               : static_cast<int>(::GetLastError());
}

bool regularFile(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info)
{
    return isDiskFile(h) && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool sameText(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

// The folder's own path as the system resolves it, with its separator;
// empty when it cannot tell.
std::string resolvedFolder(const std::string& folder)
{
    HANDLE h = ::CreateFileA(folder.empty() ? "." : folder.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    const FileHandle dir(fromHandle(h));
    std::string path = finalPath(h, {});
    if (!path.empty() && path.back() != '\\')
        path += '\\';
    return path;
}

// Whether the file open in `h` is the one named `name` in the folder (as
// resolvedFolder gives it). Where a link is not shown as one (Wine shows a
// symbolic link of the host as the file behind it, and opens that), the
// file opened lies elsewhere.
bool liesIn(HANDLE h, const std::string& resolved, const std::string& name)
{
    return !resolved.empty() && sameText(finalPath(h, {}), resolved + name);
}

} // namespace

WriteResult recoverLeftover(const std::string& path, LeftoverOutcome& outcome, const FolderHandle*)
{
    const std::size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    const LeftoverKind kind = leftoverKind(name);
    if (kind == LeftoverKind::None)
        throw std::logic_error("recoverLeftover: no leftover name");
    outcome = {};

    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        return inUseOrGone(err) ? WriteResult{} : WriteResult::failed(static_cast<int>(err));
    }
    const FileHandle file(fromHandle(h));
    BY_HANDLE_FILE_INFORMATION st{};
    if (!::GetFileInformationByHandle(h, &st))
        return WriteResult::failed(static_cast<int>(::GetLastError()));
    const std::string resolved = resolvedFolder(folder);
    if (!regularFile(h, st) || !liesIn(h, resolved, name))
        return refused(outcome, "not a regular file");
    if (st.nNumberOfLinks != 1)
        return refused(outcome, "it has other links");

    if (kind == LeftoverKind::OldCopy) {
        CopyRecord record;
        CopyLayout layout;
        const std::uint64_t size = (std::uint64_t{st.nFileSizeHigh} << 32) | st.nFileSizeLow;
        const bool nameMayBeCut = pageNameOfLeftover(name).size() == leftoverBaseLimit(folder);
        if (WriteResult read = readCopy(file, size, name, nameMayBeCut, nullptr, record, layout, outcome); !read.ok())
            return read;
        if (record.pageName.find_first_of("\\:") != std::string::npos || record.device != st.dwVolumeSerialNumber)
            return refused(outcome, "its record names another page");

        // Written in place, as a run holds it: others may only read.
        const std::string pagePath = folder + record.pageName;
        HANDLE p = ::CreateFileA(pagePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (p == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_SHARING_VIOLATION) // a run holds the page: it is rewriting it now
                return {};
            if (err != ERROR_FILE_NOT_FOUND)
                return WriteResult::failed(static_cast<int>(err));
            if (const int removeErr = removeOpened(file))
                return WriteResult::failed(removeErr);
            outcome.action = LeftoverAction::PageGone;
            return {};
        }
        const FileHandle page(fromHandle(p));
        BY_HANDLE_FILE_INFORMATION pageInfo{};
        if (!::GetFileInformationByHandle(p, &pageInfo))
            return WriteResult::failed(static_cast<int>(::GetLastError()));
        if (!regularFile(p, pageInfo) || !liesIn(p, resolved, record.pageName))
            return refused(outcome, "its page is not a regular file");
        if (pageInfo.dwVolumeSerialNumber != record.device || fileIndexOf(pageInfo) != record.inode)
            return refused(outcome, "its page is another file now");
        const std::uint64_t pageSize = (std::uint64_t{pageInfo.nFileSizeHigh} << 32) | pageInfo.nFileSizeLow;
        if (WriteResult settled = settlePage(page, pageSize, file, layout, outcome.action); !settled.ok())
            return settled;
        if (outcome.action == LeftoverAction::PageEdited) {
            outcome.page = pagePath;
            outcome.device = record.device;
            outcome.inode = record.inode;
            return {};
        }
    } else {
        outcome.action = LeftoverAction::Removed;
    }
    if (const int err = removeOpened(file)) {
        outcome.action = LeftoverAction::InUse;
        return WriteResult::failed(err);
    }
    return {};
}

bool isNameOf(const std::string& path, const LeftoverOutcome& page)
{
    if (page.action != LeftoverAction::PageEdited)
        return false;
    HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const FileHandle file(fromHandle(h));
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(h, &info) && info.dwVolumeSerialNumber == page.device &&
           fileIndexOf(info) == page.inode;
}

} // namespace sw::plat
