// Directory search over FindFirstFileA/FindNextFileA. The system lists every
// entry ("*") with its 8.3 short name, which the mask may match as well, as
// Windows does; the matching is our own. Attributes are the entry's own; a
// reparse point (a symbolic link or a junction) also carries faSymLink, so
// that the finder never follows it.
#include "os/dirsearch.h"

#include <windows.h>

#include <memory>
#include <string_view>

#include "compat/dirfilter.h"
#include "os/faultpoint.h"

namespace sw::plat {

namespace {

struct FindCloser {
    void operator()(HANDLE h) const noexcept { ::FindClose(h); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

std::uint32_t attributesOf(const WIN32_FIND_DATAA& data)
{
    const DWORD a = data.dwFileAttributes;
    std::uint32_t bits = 0;
    if (a & FILE_ATTRIBUTE_READONLY)
        bits |= faReadOnly;
    if (a & FILE_ATTRIBUTE_HIDDEN)
        bits |= faHidden;
    if (a & FILE_ATTRIBUTE_SYSTEM)
        bits |= faSysFile;
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        bits |= faDirectory;
    if (a & FILE_ATTRIBUTE_ARCHIVE)
        bits |= faArchive;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        bits |= faSymLink;
    return bits;
}

bool runningUnderWine()
{
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// A folder's entries as FindFirstFileA and FindNextFileA give them, every
// attribute with the entry.
class FindFolder {
public:
    explicit FindFolder(const std::string& folder)
    {
        if (folder.empty()) {
            m_error = ERROR_PATH_NOT_FOUND; // "*" alone would search the current folder
            return;
        }
        int err = 0;
        m_find.reset(faultAt(FaultPoint::OpenFolder, err)
                         ? INVALID_HANDLE_VALUE
                         : ::FindFirstFileA((folder + "*").c_str(), &m_data));
        if (m_find.get() == INVALID_HANDLE_VALUE) {
            m_find.release();
            // A folder that cannot be read contributes nothing. Only the root
            // of an empty drive has no entry at all, not even "." and "..".
            const int code = err != 0 ? err : static_cast<int>(::GetLastError());
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_FILES)
                m_error = code;
        }
    }

    int error() const { return m_error; }

    // The first entry came with the handle; each later one is asked for.
    bool next()
    {
        if (!m_find)
            return false;
        if (m_first) {
            m_first = false;
            return true;
        }
        int err = 0;
        if (faultAt(FaultPoint::ReadFolder, err) || !::FindNextFileA(m_find.get(), &m_data)) {
            const int code = err != 0 ? err : static_cast<int>(::GetLastError());
            if (code != ERROR_NO_MORE_FILES)
                m_error = code;
            m_find.reset();
            return false;
        }
        return true;
    }

    std::string_view name() const { return m_data.cFileName; }
    std::string_view shortName() const { return m_data.cAlternateFileName; }
    std::uint32_t listedBits() const { return attributesOf(m_data); }
    bool addTypeBits(std::uint32_t&) const { return true; }
    void addLastBits(std::uint32_t&, bool) const {}
    // NTFS lists in that order already; Wine gives the host's order.
    bool listsInFolderOrder() const { return !runningUnderWine(); }

private:
    FindHandle m_find;
    WIN32_FIND_DATAA m_data;
    bool m_first = true;
    int m_error = 0;
};

} // namespace

DirSearch::DirSearch(const std::string& folder, const std::string& mask, std::uint32_t attr, DirListing listing)
{
    FindFolder raw(folder); // closed before the constructor returns
    m_error = filterFolder(raw, mask, attr, listing, m_entries);
}

// A folder on Windows is its path (folderhandle.h).
DirSearch::DirSearch(const FolderHandle& folder, const std::string& mask, std::uint32_t attr, DirListing listing)
    : DirSearch(folder.path(), mask, attr, listing)
{
}

} // namespace sw::plat

