// One page of a run, from its read to its replacement: the calling sequence
// over the units of the file layer, the same on every system.
//
// Calling sequence:
//   open(path)                   the page under a shared lock   (pagelock.h)
//   readAll(bytes)
//   lockForReplace()             the lock made exclusive
//   writeReplacement(pieces, sync), or streamReplacement for a large page
//                                the new file beside the page   (tempfile.h),
//                                or, for a page with several links, a copy of
//                                the original to rewrite it behind (inplace.h)
//   syncReplacements(pages)      a batch's new files made durable at once,
//                                unless each was synced as it was written
//   commit()                     the identity check, then the rename (or the
//                                rewrite in place)
//   syncFolder(changedFolder())  the new name made durable     (batchsync.h)
//   release()                    what was appended to the old file meanwhile
//                                goes to the new one            (lateappend.h)
// The page stays under our lock from open to release, so a program that
// takes the same lock before it writes never loses an edit to us; one that
// does not is caught by the identity check or by release. A crash at any
// moment leaves every page its old or its new version; what it may leave
// beside a page is named in tempname.h and put right by leftover.h.
//
// Error handling: open and lockForReplace say whether they succeeded and
// osError() why not; readAll returns 0 or the system's error; the writing
// steps return a WriteResult the caller must look at. After a failed or
// refused step the page is as it was and nothing is left beside it; the
// caller then lets go of it (abandon, or the next open, or the destructor).
// Nothing here throws but for a step called out of order (std::logic_error).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/replace/lateappend.h"
#include "os/batchsync.h"
#include "os/filehandle.h"
#include "os/pagelock.h"
#include "os/writeresult.h"

namespace sw::plat {

class PageFile {
public:
    PageFile();
    ~PageFile(); // abandons an uncommitted replacement: nothing is left behind
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    // False when the page cannot be read (missing, a folder, held for
    // writing elsewhere, no access, a path too long) or will not be (no
    // regular file, a link the scope does not follow: osError() is then
    // kPageNotRegular or kPageLinkOutside, see pagelock.h).
    bool open(const std::string& path, const PageScope& scope = {});
    int osError() const noexcept;
    // The file behind the page's name (the name itself unless it is a
    // link), or the one a refused link leads to.
    const std::string& target() const noexcept;

    // Appends every byte of the page (as far as its size when opened); on
    // failure `bytes` is as it came.
    [[nodiscard]] int readAll(std::string& bytes);

    // The page's size when it was opened, and a stretch of its bytes read
    // from the open file (0 or the system's error), for a page too large to
    // read whole.
    std::int64_t sizeRead() const noexcept;
    [[nodiscard]] int readAt(std::int64_t offset, std::size_t size, std::string& bytes) const;
    // The page's name still shows the file that was read, unchanged.
    bool unchanged() const;

    // Takes the page for replacing without waiting. False when another
    // program holds it, it is no regular file, or it may not be written.
    bool lockForReplace();

    // Writes the new contents (the pieces in order) beside the page, with
    // its permissions. The pieces need not outlive the call. With `sync`
    // they are durable now; otherwise syncReplacements must come before
    // commit.
    WriteResult writeReplacement(std::span<const std::string_view> pieces, bool sync);
    // The same for new contents made piece by piece, so that a page of any
    // size is written in bounded memory: `pieces` calls `put` with each
    // piece in order and returns 0, or the first error, its own or put's.
    // For a page with several links the pieces go into the copy it is
    // rewritten from (inplace.h), which the commit reads a chunk at a time.
    using PutPiece = std::function<int(std::string_view)>;
    using PieceStream = std::function<int(const PutPiece& put)>;
    WriteResult streamReplacement(const PieceStream& pieces, bool sync);

    // Puts the replacement in the page's place if the page is still the file
    // that was read (else PageChanged). The old file stays open and locked
    // until release().
    WriteResult commit();

    // Lets go of the replacement after commit, carrying late appends over.
    // The old file and its lock go when this object goes or opens another:
    // closing it frees its blocks, which can wait for the disk.
    using LateWrites = plat::LateWrites;
    LateWrites release();

    // The folder whose entries commit changed, empty when it changed none.
    const std::string& changedFolder() const noexcept;

    // Gives up the replacement and the lock.
    void abandon() noexcept;

private:
    // Puts the new contents out to the replacement file, or piece by piece
    // to `put` for the copy of a page rewritten in place (the other one is
    // null).
    using Fill = std::function<int(const FileHandle* file, const PutPiece* put)>;
    WriteResult fillReplacement(const Fill& fill, bool sync);

    friend WriteResult syncReplacements(std::span<PageFile* const> pages);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Makes the replacements of several pages durable at once; a failure
// leaves every page of the batch as it was.
WriteResult syncReplacements(std::span<PageFile* const> pages);

} // namespace sw::plat
