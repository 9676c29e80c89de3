// Directory search over FindFirstFileA/FindNextFileA. The system lists every
// entry ("*"); the mask is matched by our own matcher, against the long name
// and, as Windows does, against the 8.3 short name. Attributes are the
// entry's own; a reparse point (a symbolic link or a junction) also carries
// faSymLink, so that the finder never follows it.
#include "os/dirsearch.h"
#include "compat/dirorder.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "os/faultpoint.h"
#include "compat/wildcard.h"

namespace sw::plat {

namespace {

constexpr std::uint32_t kFilterBits = faHidden | faSysFile | faVolumeID | faDirectory;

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

} // namespace

DirSearch::DirSearch(const std::string& folder, const std::string& mask, std::uint32_t attr, DirListing listing)
{
    if (folder.empty()) {
        m_error = ERROR_PATH_NOT_FOUND; // "*" alone would search the current folder
        return;
    }
    int err = 0;
    WIN32_FIND_DATAA data;
    FindHandle find(faultAt(FaultPoint::OpenFolder, err)
                        ? INVALID_HANDLE_VALUE
                        : ::FindFirstFileA((folder + "*").c_str(), &data));
    if (find.get() == INVALID_HANDLE_VALUE) {
        find.release();
        // A folder that cannot be read contributes nothing. Only the root of
        // an empty drive has no entry at all, not even "." and "..".
        const int code = err != 0 ? err : static_cast<int>(::GetLastError());
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_NO_MORE_FILES)
            m_error = code;
        return;
    }
    const WildcardMask matcher(mask);
    const bool whole = listing == DirListing::Whole;
    for (;;) {
        const std::string_view name(data.cFileName);
        const std::string_view shortName(data.cAlternateFileName);
        const std::uint32_t bits = attributesOf(data);
        const bool matches = (matcher.matches(name) || (!shortName.empty() && matcher.matches(shortName))) &&
                             !(bits & ~attr & kFilterBits);
        if (matches || whole)
            m_entries.push_back(DirEntry{std::string(name), bits, matches});
        if (faultAt(FaultPoint::ReadFolder, err) || !::FindNextFileA(find.get(), &data)) {
            const int code = err != 0 ? err : static_cast<int>(::GetLastError());
            if (code != ERROR_NO_MORE_FILES) {
                m_error = code;
                m_entries.clear(); // a folder that fails half-way is one that cannot be read
            }
            break;
        }
    }
    if (runningUnderWine())
        std::sort(m_entries.begin(), m_entries.end(), dirEntryBefore);
}

} // namespace sw::plat
