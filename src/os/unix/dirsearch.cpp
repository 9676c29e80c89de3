// Directory search over the folder's entries as the kernel lists them: on
// Linux getdents64 into a large buffer, so that a folder of thousands of
// entries costs a few calls; elsewhere opendir/readdir. What an entry is
// comes from d_type where the file system gives it; a link, an unknown type
// and the read-only bit need the inode, looked up with fstatat only when
// the filter still wants the entry.
#include "os/dirsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "compat/dirfilter.h"
#include "compat/dirorder.h"
#include "os/faultpoint.h"
#include "os/filehandle.h"

namespace sw::plat {

namespace {

#ifdef __linux__
// The entries of an open folder, read with getdents64 a large buffer at a
// time (readdir's own buffer holds a few hundred names).
class EntryReader {
public:
    explicit EntryReader(int fd) : m_fd(fd) {}
    int fd() const { return static_cast<int>(m_fd.get()); }
    // The next entry; false at the end, or on failure with errno set.
    bool next(const char*& name, unsigned char& type)
    {
        if (m_at >= m_filled) {
            // One per thread: a folder is read whole before the next one is
            // opened (see DirSearch), and a buffer this large would cost a
            // mapping of its own for every folder.
            thread_local std::vector<char> buffer(256u << 10);
            m_buffer = buffer.data();
            long n;
            do {
                errno = 0;
                n = ::syscall(SYS_getdents64, fd(), m_buffer, buffer.size());
            } while (n < 0 && errno == EINTR);
            if (n <= 0)
                return false; // errno is 0 at the end
            m_filled = static_cast<std::size_t>(n);
            m_at = 0;
        }
        // linux_dirent64: inode, offset, record length, type, name.
        const char* record = m_buffer + m_at;
        unsigned short length = 0;
        std::memcpy(&length, record + 16, sizeof length);
        type = static_cast<unsigned char>(record[18]);
        name = record + 19;
        m_at += length;
        return true;
    }

private:
    FileHandle m_fd;
    char* m_buffer = nullptr;
    std::size_t m_filled = 0, m_at = 0;
};
#else
struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// The portable way: readdir.
class EntryReader {
public:
    explicit EntryReader(int fd) : m_dir(fd < 0 ? nullptr : ::fdopendir(fd))
    {
        if (!m_dir && fd >= 0)
            ::close(fd);
    }
    int fd() const { return m_dir ? ::dirfd(m_dir.get()) : -1; }
    bool next(const char*& name, unsigned char& type)
    {
        const dirent* entry = m_dir ? ::readdir(m_dir.get()) : nullptr;
        if (!entry)
            return false;
        name = entry->d_name;
        type = entry->d_type;
        return true;
    }

private:
    std::unique_ptr<DIR, DirCloser> m_dir;
};
#endif

// A folder's entries as the kernel lists them; the inode is looked up only
// when a question needs it.
class PosixFolder {
public:
    explicit PosixFolder(const std::string& folder)
    {
        int err = 0;
        if (!faultAt(FaultPoint::OpenFolder, err))
            open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_reader)
            m_error = err != 0 ? err : errno;
    }

    // A folder held open: listed through a descriptor of its own, so that
    // the held one stays open and its offset is not shared.
    explicit PosixFolder(const FolderHandle& folder)
    {
        int err = 0;
        if (!faultAt(FaultPoint::OpenFolder, err))
            open(::openat(static_cast<int>(folder.handle().get()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_reader)
            m_error = err != 0 ? err : errno;
    }

    int error() const { return m_error; }

    bool next()
    {
        if (!m_reader)
            return false;
        int err = 0;
        errno = 0;
        if (faultAt(FaultPoint::ReadFolder, err) || !m_reader->next(m_name, m_type)) {
            if (err != 0 || errno != 0)
                m_error = err != 0 ? err : errno;
            return false;
        }
        m_haveStat = false;
        m_isDir = false;
        return true;
    }

    std::string_view name() const { return m_name; }
    std::string_view shortName() const { return {}; }

    // A name that begins with '.' is hidden; "." and ".." are not.
    std::uint32_t listedBits() const
    {
        const std::string_view n = name();
        return n.front() == '.' && !isDotOrDotDot(n) ? std::uint32_t{faHidden} : 0;
    }

    bool addTypeBits(std::uint32_t& bits)
    {
        unsigned char type = m_type;
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd(), m_name, &m_stat, AT_SYMLINK_NOFOLLOW) != 0)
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
            m_haveStat = ::fstatat(fd(), m_name, &m_stat, 0) == 0; // false for a dangling link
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
                m_haveStat = ::fstatat(fd(), m_name, &m_stat, 0) == 0;
            if (m_haveStat && !(m_stat.st_mode & S_IWUSR))
                bits |= faReadOnly;
        }
        if (!m_isDir && !(bits & faReadOnly))
            bits |= faArchive;
    }

    bool listsInFolderOrder() const { return false; }

private:
    void open(int fd)
    {
        if (fd < 0)
            return;
        m_reader = std::make_unique<EntryReader>(fd);
        if (m_reader->fd() < 0)
            m_reader.reset();
    }
    int fd() const { return m_reader->fd(); }

    std::unique_ptr<EntryReader> m_reader;
    int m_error = 0;
    const char* m_name = nullptr;
    unsigned char m_type = DT_UNKNOWN;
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
