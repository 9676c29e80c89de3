#include "os/dirsearch.h"
#include "compat/dirorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "os/faultpoint.h"
#include "compat/wildcard.h"

namespace sw::plat {

namespace {

constexpr std::uint32_t kFilterBits = faHidden | faSysFile | faVolumeID | faDirectory;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

} // namespace

DirSearch::DirSearch(const std::string& folder, const std::string& mask, std::uint32_t attr, DirListing listing)
{
    int err = 0;
    DirHandle dir(faultAt(FaultPoint::OpenFolder, err) ? nullptr : ::opendir(folder.c_str()));
    if (!dir) {
        m_error = err != 0 ? err : errno; // no entries, and error() tells why
        return;
    }
    const int fd = ::dirfd(dir.get());
    const WildcardMask matcher(mask);
    const bool wantReadOnly = (attr & faReadOnly) != 0;
    const bool whole = listing == DirListing::Whole;

    for (;;) {
        errno = 0;
        const dirent* d = faultAt(FaultPoint::ReadFolder, err) ? nullptr : ::readdir(dir.get());
        if (!d) {
            if (err != 0 || errno != 0) {
                m_error = err != 0 ? err : errno;
                m_entries.clear(); // a folder that fails half-way is one that cannot be read
            }
            break;
        }
        const std::string_view name(d->d_name);
        // Cheapest tests first: the name, then what the name tells.
        bool matches = matcher.matches(name);
        if (!matches && !whole)
            continue;
        std::uint32_t bits = 0;
        if (name.front() == '.' && !isDotOrDotDot(name))
            bits |= faHidden;
        matches = matches && !(bits & ~attr & kFilterBits);
        if (!matches && !whole)
            continue;

        // The entry type comes from d_type where it is known; a link or an
        // unknown type needs the inode, and so does the read-only bit.
        struct stat st {};
        bool haveStat = false;
        bool isDir = false;
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // vanished since readdir
            if (S_ISLNK(st.st_mode))
                type = DT_LNK;
            else {
                haveStat = true;
                isDir = S_ISDIR(st.st_mode);
            }
        }
        if (type == DT_LNK) {
            bits |= faSymLink;
            haveStat = ::fstatat(fd, d->d_name, &st, 0) == 0; // false for a dangling link
            isDir = haveStat && S_ISDIR(st.st_mode);
        } else if (type == DT_DIR) {
            isDir = true;
        }
        if (isDir)
            bits |= faDirectory;
        matches = matches && !(bits & ~attr & kFilterBits);
        if (!matches && !whole)
            continue;

        if (wantReadOnly) {
            if (!haveStat && !(bits & faSymLink))
                haveStat = ::fstatat(fd, d->d_name, &st, 0) == 0;
            if (haveStat && !(st.st_mode & S_IWUSR))
                bits |= faReadOnly;
        }
        if (!isDir && !(bits & faReadOnly))
            bits |= faArchive;
        m_entries.push_back(DirEntry{std::string(name), bits, matches});
    }
    std::sort(m_entries.begin(), m_entries.end(), dirEntryBefore);
}

} // namespace sw::plat
