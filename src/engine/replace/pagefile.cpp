/*
 * Takes one page from reading through a replacement to its commit, over a PageLock for the page
 * and a TempFile for the new bytes. The calls go open, lockForReplace, writeReplacement or
 * streamReplacement, optionally syncReplacements for a whole batch, then commit and release. Flags
 * in Impl record how far this has got, and a failed write or commit drops the replacement so that
 * commit cannot run on it. A page with one link is replaced by a rename; one with several is
 * rewritten in place.
 */
#include "engine/replace/pagefile.h"

#include <stdexcept>
#include <vector>

#include "engine/replace/inplace.h"
#include "os/pagelock.h"
#include "os/tempfile.h"

namespace sw::plat {

struct PageFile::Impl {
    PageLock page;
    TempFile temp;           // the replacement, or the copy of a page rewritten in place
    int osError = 0;
    bool exclusive = false;
    bool written = false;    // a replacement is ready for commit
    bool synced = false;
    bool inPlace = false;    // several links: rewritten in place at commit
    bool renamed = false;    // committed by the rename: the old file is still open
    std::string changedFolder;

    // Resets the progress flags together with the file they describe, but leaves the page open and
    // exclusive as it was, so another replacement can be written afterwards.
    void dropReplacement() noexcept
    {
        temp.discard();
        written = synced = renamed = false;
    }
};

PageFile::PageFile() : m_impl(std::make_unique<Impl>()) {}

PageFile::~PageFile() { abandon(); }

int PageFile::osError() const noexcept { return m_impl->osError; }

const std::string& PageFile::changedFolder() const noexcept { return m_impl->changedFolder; }

// Leaves changedFolder alone, so the folder of a page rewritten in place can still be read after
// commit has abandoned it; open clears it.
void PageFile::abandon() noexcept
{
    Impl& d = *m_impl;
    d.dropReplacement();
    d.page.close();
    d.exclusive = false;
}

const std::string& PageFile::target() const noexcept { return m_impl->page.target(); }

bool PageFile::open(const std::string& path, const PageScope& scope)
{
    Impl& d = *m_impl;
    abandon();
    d.changedFolder.clear();
    d.osError = d.page.open(path, scope);
    return d.osError == 0;
}

int PageFile::readAll(std::string& bytes) { return m_impl->page.read(bytes); }

bool PageFile::lockForReplace()
{
    Impl& d = *m_impl;
    d.osError = d.page.takeForReplace();
    d.exclusive = d.osError == 0;
    return d.exclusive;
}

std::int64_t PageFile::sizeRead() const noexcept { return m_impl->page.sizeRead(); }

int PageFile::readAt(std::int64_t offset, std::size_t size, std::string& bytes) const
{
    return m_impl->page.readAt(offset, size, bytes);
}

bool PageFile::unchanged() const { return m_impl->page.unchanged(); }

WriteResult PageFile::writeReplacement(std::span<const std::string_view> pieces, bool sync)
{
    // One write for all the pieces of a page that is held whole.
    return fillReplacement(
        [pieces](const FileHandle* file, const PutPiece* put) {
            if (file)
                return writePieces(*file, pieces);
            for (std::string_view piece : pieces)
                if (const int err = (*put)(piece))
                    return err;
            return 0;
        },
        sync);
}

WriteResult PageFile::streamReplacement(const PieceStream& pieces, bool sync)
{
    return fillReplacement(
        [&pieces](const FileHandle* file, const PutPiece* put) {
            return pieces([&](std::string_view piece) {
                return file ? writePieces(*file, std::span(&piece, 1)) : (*put)(piece);
            });
        },
        sync);
}

// `fill` gets exactly one non-null pointer: the file for a replacement that will be renamed, or
// `put` when createCopyOf takes the new bytes. Throws std::logic_error unless lockForReplace
// succeeded before.
WriteResult PageFile::fillReplacement(const Fill& fill, bool sync)
{
    Impl& d = *m_impl;
    if (!d.exclusive)
        throw std::logic_error("PageFile::writeReplacement without lockForReplace");
    d.dropReplacement();
    // A link count of 1 gives a rename at commit, 2 or more the rewrite in place.
    d.inPlace = d.page.links() > 1;
    WriteResult result;
    if (d.inPlace) {
        // Written in place at commit; the copy of the original (which holds
        // the new bytes too) is the replacement's stand-in until then.
        result = d.temp.createCopyOf(d.page, [&fill](const PutPiece& put) { return fill(nullptr, &put); });
    } else {
        result = d.temp.createFor(d.page);
        if (result.ok())
            if (const int err = fill(&d.temp.handle(), nullptr))
                result = WriteResult::failed(err);
    }
    if (result.ok() && sync) {
        if (const int err = syncData(d.temp.handle()))
            result = WriteResult::failed(err);
        d.synced = result.ok();
    }
    if (!result.ok()) {
        d.dropReplacement();
        return result;
    }
    d.written = true;
    return result;
}

WriteResult PageFile::commit()
{
    Impl& d = *m_impl;
    // A failed write and an earlier commit both leave `written` false, so committing the same
    // replacement twice throws.
    if (!d.written)
        throw std::logic_error("PageFile::commit without a replacement");
    WriteResult result;
    // Skipped after a successful syncReplacements; otherwise the new bytes are synced here, before
    // they can take the page's name.
    if (!d.synced)
        if (const int err = syncData(d.temp.handle()))
            result = WriteResult::failed(err);
    if (result.ok()) {
        // This branch has no unchanged() test of its own: rewriteInPlace makes one after the copy
        // has its lasting name.
        if (d.inPlace)
            result = rewriteInPlace(d.page, d.temp);
        else if (!d.page.unchanged())
            result = WriteResult::pageChanged();
        else
            result = d.temp.putInPlaceOf(d.page);
    }
    if (!result.ok()) {
        d.dropReplacement();
        return result;
    }
    d.changedFolder = d.page.folder();
    d.written = false;
    if (d.inPlace) {
        abandon();
    } else {
        // The old file stays locked until release(): a writer waiting for
        // the lock then finds the new page in its place.
        d.renamed = true;
    }
    return result;
}

LateWrites PageFile::release()
{
    Impl& d = *m_impl;
    // Must come before dropReplacement, which clears `renamed` and discards `temp`, both needed
    // here. A page rewritten in place was already closed by commit and yields None.
    const LateWrites result = d.renamed && d.page.isOpen() ? carryLateAppends(d.page, d.temp) : LateWrites::None;
    d.dropReplacement();
    d.exclusive = false;
    return result;
}

WriteResult syncReplacements(std::span<PageFile* const> pages)
{
    std::vector<SyncTarget> files;
    files.reserve(pages.size());
    for (const PageFile* page : pages)
        if (page->m_impl->written)
            files.push_back(SyncTarget{&page->m_impl->temp.handle(), page->m_impl->page.device()});
    // On failure the synced flags stay as they were, so a later commit would still sync each
    // unsynced file by itself.
    WriteResult result = syncFiles(files);
    if (result.ok())
        for (PageFile* page : pages)
            page->m_impl->synced = page->m_impl->written;
    return result;
}

} // namespace sw::plat
