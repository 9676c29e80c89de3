// A page held from its read to its replacement, and the check that it is
// still the file that was read.
//
// Calling sequence:
//   open(path)          the page, read-only, under a shared lock
//   read(bytes)         its contents, as far as its size when opened
//   takeForReplace()    the lock made exclusive, the right to change it
//   unchanged()         just before the replacement goes in
//   changeSinceRead()   after it went in: what a program that takes no lock
//                       appended to the old file meanwhile
//   close()             the lock goes with the file
//
// On POSIX the lock is an advisory flock, taken without waiting, and the
// identity is the device, inode, size, modification and change time. On
// Windows the page is read with read sharing only, and held for replacing
// by a handle that lets others only read: no other program can write to it
// from then on, so it never changes; its identity is the volume's serial
// number and the file's index, its size and last write.
//
// Error handling: open, read and takeForReplace return 0 or the system's
// error; the page is then closed (open) or held as before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "os/filehandle.h"
#include "os/folderhandle.h"
#include "os/writeresult.h"

namespace sw::plat {

// Where a run's pages may lie: below its start folder, held open. A page
// whose path begins with the start folder's is opened from it, its folders
// one name at a time and never through a link, so that a folder swapped for
// a link during the run is not entered. A page that is itself a link is
// followed only to a file below the start folder, unless followLinksOutside.
// Without a start folder a page is opened by its path (and a link followed
// wherever it leads). Windows opens by path and follows links as before.
struct HeldFolder; // a page's folder held open (the system's own, see os/unix/posixpage.h)
// The folder of the last page a run opened, kept open for the pages of the
// same folder after it, so that each page costs one open by name in it:
// pages come folder by folder. Unused where folders are opened by path.
struct LastFolder {
    std::shared_ptr<const HeldFolder> folder;
};
struct PageScope {
    const FolderHandle* start = nullptr;
    bool followLinksOutside = false;
    // Without it, a folder is kept only while a page of it is open.
    LastFolder* last = nullptr;
};

// What open() returns, besides the system's errors, for a page it will not
// read: a device, FIFO or socket (itself or behind a link), and a link to a
// file outside the start folder.
inline constexpr int kPageNotRegular = -1;
inline constexpr int kPageLinkOutside = -2;

class PageLock {
public:
    PageLock();
    ~PageLock();
    PageLock(const PageLock&) = delete;
    PageLock& operator=(const PageLock&) = delete;

    // Non-blocking, so that a FIFO in a site's tree cannot stall a run;
    // anything but a regular file is closed again (kPageNotRegular). A
    // symbolic link is followed as the scope allows (else kPageLinkOutside):
    // target() is the file behind it, or the one refused.
    [[nodiscard]] int open(const std::string& path, const PageScope& scope = {});
    bool isOpen() const noexcept;
    // Appends the page's bytes to `bytes`; on failure `bytes` is as it came.
    [[nodiscard]] int read(std::string& bytes);
    // Instead of read(), for a page too large to hold: a stretch of the
    // file that was opened, at any time until close (readAt, filehandle.h).
    [[nodiscard]] int readAt(std::int64_t offset, std::size_t size, std::string& bytes) const;
    // Not for anything but a regular file (renaming over a device or a FIFO
    // would replace it with a plain file), nor without the right to write.
    [[nodiscard]] int takeForReplace();

    // What the page's name shows now is the file that was read, unchanged.
    bool unchanged() const;

    // What became of the old file after the replacement took its name.
    enum class Change { None, Appended, Other };
    // `Appended`: bytes from `appendedFrom` on were added; read them with
    // readAt(handle(), ...). `Other`: it was written otherwise.
    Change changeSinceRead(std::int64_t& appendedFrom, std::int64_t& sizeNow) const;

    // The page opened again for writing, checked to be the file that was
    // read (for rewriting it in place).
    WriteResult openForWriting(FileHandle& out) const;

    void close() noexcept;

    const std::string& target() const noexcept;   // the real file
    const std::string& folder() const noexcept;   // its folder, with the separator ("" for here)
    std::int64_t sizeRead() const noexcept;
    std::uint64_t links() const noexcept;
    std::uint64_t device() const noexcept;
    const FileHandle& handle() const noexcept;

    // What the page is on this system (os/unix/posixpage.h,
    // os/windows/winpage.h), for the new file made beside it.
    struct Impl;

private:
    friend class TempFile;
    Impl& impl() noexcept { return *m_impl; }
    const Impl& impl() const noexcept { return *m_impl; }

    std::unique_ptr<Impl> m_impl;
};

} // namespace sw::plat
