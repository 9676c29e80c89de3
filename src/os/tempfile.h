// The file that becomes a page: made beside it, filled, made durable, and
// put in its place by a rename, or removed.
//
// Calling sequence:
//   createFor(page)     beside the page, with its owner, mode, ACLs and
//                       extended attributes (POSIX) or attributes (Windows);
//                       without a name where the file system allows
//   writePieces(handle(), ...), syncData(handle())    (filehandle.h)
//   putInPlaceOf(page)  named, then renamed over the page at once
// or, for the copy of a page that is rewritten in place:
//   createCopyOf(page, newBytes)
//                       without a name (Windows: a temporary name): the
//                       record of what it is for, the page's old bytes and
//                       its new ones (tempname.h, oldcopy.h), all a chunk at
//                       a time
//   syncData(handle())
//   keepAsOldCopy(page) named ".NAME.swold-XXXXXX": a complete, durable copy
//   writeNewBytesTo(out)     the rewrite: the page from the copy's new bytes
//   restoreOriginalTo(out)   only if the rewrite failed
//   remove()            once the page is rewritten (or put back)
// A file not put in place is removed when this object goes (discard()).
//
// The names a crash may leave are in tempname.h; leftover.h puts them right.
// A named file is held with an exclusive lock so that another run's
// recovery leaves it alone while it is in use.
//
// Error handling: every step returns a WriteResult; after a failure the
// page is untouched and nothing is left beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "os/filehandle.h"
#include "os/pagelock.h"
#include "os/writeresult.h"

namespace sw::plat {

// Where a copy's old and new bytes lie.
struct CopyLayout {
    std::int64_t recordSize = 0;
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;

    std::int64_t oldAt() const noexcept { return recordSize; }
    std::int64_t newAt() const noexcept { return recordSize + static_cast<std::int64_t>(oldSize); }
};

class TempFile {
public:
    TempFile() = default;
    ~TempFile() { discard(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    WriteResult createFor(const PageLock& page);
    // The page's new bytes for a copy: `NewBytes` calls `put` with each
    // piece in order and returns 0, or the first error, its own or put's.
    using PutBytes = std::function<int(std::string_view)>;
    using NewBytes = std::function<int(const PutBytes& put)>;
    WriteResult createCopyOf(const PageLock& page, const NewBytes& newBytes);
    // The page's name then shows this file; the page's old file stays open
    // in `page`.
    WriteResult putInPlaceOf(PageLock& page);
    WriteResult keepAsOldCopy(const PageLock& page);
    // Writes the old bytes kept in this copy over `page` and makes them
    // durable: 0 or the system's error.
    [[nodiscard]] int restoreOriginalTo(const FileHandle& page) const;
    // Writes the new bytes kept in this copy over `page` from its start and
    // cuts it to their length, without a sync: 0 or the system's error.
    [[nodiscard]] int writeNewBytesTo(const FileHandle& page) const;
    // Removes the file's name; 0 or the system's error. The handle stays
    // open on POSIX; Windows closes it first (a file open without sharing
    // cannot be deleted), so nothing may read the file after this.
    [[nodiscard]] int remove() noexcept;
    // Opens the file again to append (for what is appended to the old page
    // after the rename).
    [[nodiscard]] int openToAppend(FileHandle& out) const;

    // Closes the file and removes it if it has a name.
    void discard() noexcept;
    // Closes the file, keeping whatever name it has (a copy that a later
    // run will restore from).
    void forget() noexcept
    {
        m_name.clear();
        m_file.reset();
    }

    const FileHandle& handle() const noexcept { return m_file; }

private:
    FileHandle m_file;
    std::string m_name; // set while the file has a name
    // POSIX: the page's file capability, set again once the contents are
    // written (a write clears it).
    std::string m_capability;
    CopyLayout m_copy; // a copy's layout, once it is written
};

} // namespace sw::plat
