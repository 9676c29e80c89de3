// Directory search over opendir/readdir. What an entry is comes from d_type
// where the file system gives it; a link, an unknown type and the read-only
// bit need the inode, looked up with fstatat only when the filter still
// wants the entry.
#include "os/dirsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "compat/dirfilter.h"
#include "compat/dirorder.h"
#include "os/faultpoint.h"

namespace sw::plat {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// A folder's entries as readdir gives them; the inode is looked up only
// when a question needs it.
class PosixFolder {
public:
    explicit PosixFolder(const std::string& folder)
    {
        int err = 0;
        m_dir.reset(faultAt(FaultPoint::OpenFolder, err) ? nullptr : ::opendir(folder.c_str()));
        if (!m_dir)
            m_error = err != 0 ? err : errno;
    }

    // A folder held open: listed through a descriptor of its own, so that
    // the held one stays open.
    explicit PosixFolder(const FolderHandle& folder)
    {
        int err = 0;
        if (!faultAt(FaultPoint::OpenFolder, err)) {
            const int fd = ::fcntl(static_cast<int>(folder.handle().get()), F_DUPFD_CLOEXEC, 0);
            m_dir.reset(fd < 0 ? nullptr : ::fdopendir(fd));
            if (!m_dir && fd >= 0) {
                err = errno;
                ::close(fd);
            }
            if (m_dir)
                ::rewinddir(m_dir.get()); // the duplicate shares the held one's offset
        }
        if (!m_dir)
            m_error = err != 0 ? err : errno;
    }

    int error() const { return m_error; }

    bool next()
    {
        if (!m_dir)
            return false;
        int err = 0;
        errno = 0;
        m_entry = faultAt(FaultPoint::ReadFolder, err) ? nullptr : ::readdir(m_dir.get());
        if (!m_entry) {
            if (err != 0 || errno != 0)
                m_error = err != 0 ? err : errno;
            return false;
        }
        m_haveStat = false;
        m_isDir = false;
        return true;
    }

    std::string_view name() const { return m_entry->d_name; }
    std::string_view shortName() const { return {}; }

    // A name that begins with '.' is hidden; "." and ".." are not.
    std::uint32_t listedBits() const
    {
        const std::string_view n = name();
        return n.front() == '.' && !isDotOrDotDot(n) ? std::uint32_t{faHidden} : 0;
    }

    bool addTypeBits(std::uint32_t& bits)
    {
        unsigned char type = m_entry->d_type;
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd(), m_entry->d_name, &m_stat, AT_SYMLINK_NOFOLLOW) != 0)
                return false; // vanished since readdir
            if (S_ISLNK(m_stat.st_mode))
                type = DT_LNK;
            else {
                m_haveStat = true;
                m_isDir = S_ISDIR(m_stat.st_mode);
                if (!m_isDir && !S_ISREG(m_stat.st_mode))
                    bits |= faDevice;
            }
        }
        if (type == DT_LNK) {
            bits |= faSymLink;
            m_haveStat = ::fstatat(fd(), m_entry->d_name, &m_stat, 0) == 0; // false for a dangling link
            m_isDir = m_haveStat && S_ISDIR(m_stat.st_mode);
            if (m_haveStat && !m_isDir && !S_ISREG(m_stat.st_mode))
                bits |= faDevice;
        } else if (type == DT_DIR) {
            m_isDir = true;
        } else if (type == DT_CHR || type == DT_BLK || type == DT_FIFO || type == DT_SOCK) {
            bits |= faDevice;
        }
        if (m_isDir)
            bits |= faDirectory;
        return true;
    }

    // Read-only when the owner may not write; archive for every other
    // non-folder.
    void addLastBits(std::uint32_t& bits, bool wantReadOnly)
    {
        if (wantReadOnly) {
            if (!m_haveStat && !(bits & faSymLink))
                m_haveStat = ::fstatat(fd(), m_entry->d_name, &m_stat, 0) == 0;
            if (m_haveStat && !(m_stat.st_mode & S_IWUSR))
                bits |= faReadOnly;
        }
        if (!m_isDir && !(bits & faReadOnly))
            bits |= faArchive;
    }

    bool listsInFolderOrder() const { return false; }

private:
    int fd() const { return ::dirfd(m_dir.get()); }

    DirHandle m_dir;
    int m_error = 0;
    const dirent* m_entry = nullptr;
    struct stat m_stat {};
    bool m_haveStat = false; // m_stat holds the entry's (followed) inode
    bool m_isDir = false;
};

} // namespace

DirSearch::DirSearch(const std::string& folder, const std::string& mask, std::uint32_t attr, DirListing listing)
{
    PosixFolder raw(folder); // closed before the constructor returns
    m_error = filterFolder(raw, mask, attr, listing, m_entries);
}

DirSearch::DirSearch(const FolderHandle& folder, const std::string& mask, std::uint32_t attr, DirListing listing)
{
    PosixFolder raw(folder);
    m_error = filterFolder(raw, mask, attr, listing, m_entries);
}

} // namespace sw::plat
