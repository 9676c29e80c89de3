#include "engine/splice.h"

#include <cerrno>
#include <new>

#include "compat/textlines.h"
#include "core/errors.h"
#include "os/oserror.h"
#include "os/paths.h"
#include "engine/insertfile.h"

namespace sw {

const std::string& InsertText::get()
{
    if (!m_read) {
        const std::string bytes = plat::readInsertFile(m_path, kMaxInsertFileSize, m_stop);
        m_fileSize = bytes.size();
        plat::appendInsertText(bytes, m_text);
        m_read = true;
    }
    return m_text;
}

bool InsertText::isInsertFile(const std::string& page, std::size_t pageSize) const
{
    return m_read && pageSize == m_fileSize && plat::sameFile(page, m_path);
}

void PendingPage::makePieces()
{
    if (!piecesPending)
        return;
    std::string& page = *bytes;
    SplicePieces made;
    if (inPlace && bringToCrLfInPlace(page, span, startMarker, endMarker)) {
        made = piecesOfCrLfBytes(page, span, insert);
    } else {
        headScratch = std::make_unique<std::string>();
        tailScratch = std::make_unique<std::string>();
        made = piecesOfBytes(inPlace ? std::string_view(page) : plat::withoutEofMark(page), span, insert,
                             *headScratch, *tailScratch);
    }
    const auto inOrder = made.inOrder();
    pieces.assign(inOrder.begin(), inOrder.end());
    piecesPending = false;
}

std::size_t PendingPage::size() const noexcept
{
    if (piecesPending)
        return bytes->size() + insert.size();
    std::size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    return total;
}

namespace {

PageOutcome spliceOne(const std::string& path, const JobSettings& job, RunLog& view, InsertText& insertText,
                      const SpliceOptions& options, PageSink* sink)
{
    view.addLog(path);

    PendingPage page;
    page.path = path;
    page.file = std::make_unique<plat::PageFile>();
    page.bytes = sink ? sink->buffer() : std::make_unique<std::string>();
    std::string& bytes = *page.bytes;
    if (!page.file->open(path, options.scope) &&
        !(page.file->osError() == EWOULDBLOCK && sink && sink->flushPending() &&
          page.file->open(path, options.scope))) {
        switch (const int err = page.file->osError()) {
        case plat::kPageNotRegular:
            view.problem({path, kLogNotRegularFile, {}, false});
            break;
        case plat::kPageLinkOutside:
            view.problem({path, kLogLinkOutside1 + page.file->target() + kLogLinkOutside2, {}, false});
            break;
        default:
            view.problem({path, kMsgCannotRead, plat::osErrorText(err), true});
            break;
        }
        return PageOutcome::NotRead;
    }
    if (page.file->target() != path)
        view.addLog(kLogLinkFollowed + page.file->target());
    if (const int err = page.file->readAll(bytes))
        throw FileInOutError(plat::ioErrorFromOs(err), path, plat::osErrorText(err));

    // Markers without line breaks are looked for in the page's bytes, and
    // large pages cost no second buffer (see compat/splice.h).
    std::string_view text;
    const bool direct = markersFitBytes(job.startMarker, job.endMarker);
    // Comparing with the page needs its bytes as they are.
    const bool keepOriginal = !sink || options.skipUnchanged;
    if (direct) {
        text = plat::withoutEofMark(bytes);
    } else {
        page.source = std::make_unique<std::string>();
        plat::appendSourceText(bytes, *page.source);
        text = *page.source;
    }

    const MarkerSpan span = findMarkers(text, job.startMarker, job.endMarker);
    if (!span.startFound) {
        view.addLog(kLogNoStartMarker);
        return PageOutcome::NoMarkers;
    }
    if (!span.endFound) {
        view.addLog(kLogNoEndMarker);
        return PageOutcome::NoMarkers;
    }

    // Any failure reading the insert file ends the run.
    const std::string& insert = insertText.get();
    // Met under a mask, with the markers in it, it would get itself
    // spliced in and grow at every run.
    if (insertText.isInsertFile(path, bytes.size())) {
        view.addLog(kLogInsertFileSkipped);
        return PageOutcome::Skipped;
    }

    if (direct) {
        page.span = span;
        page.startMarker = job.startMarker;
        page.endMarker = job.endMarker;
        page.insert = insert;
        page.piecesPending = true;
        // The page's bytes are compared as they are, so the pieces are
        // made now, beside them.
        page.inPlace = !keepOriginal;
        if (keepOriginal)
            page.makePieces();
    } else {
        const auto inOrder = piecesOfSource(text, span, insert).inOrder();
        page.pieces.assign(inOrder.begin(), inOrder.end());
    }

    if (keepOriginal) {
        if (spelledBy(page.pieces, bytes))
            return PageOutcome::UpToDate;
        if (!sink) {
            view.pageWouldChange(path, bytes, joined(page.pieces));
            view.addFilesChanged(path);
            return PageOutcome::Changed;
        }
    }

    if (!page.file->lockForReplace()) {
        const int err = page.file->osError();
        view.problem({path, std::string(kMsgCannotChange1) + path + kMsgCannotChange2, plat::osErrorText(err), true});
        return PageOutcome::Problem;
    }
    return sink->replace(std::move(page), view);
}

// One page; a page too large for memory is a problem of its own, not the
// end of the run.
PageOutcome processOne(const std::string& path, const JobSettings& job, RunLog& view, InsertText& insert,
                       const SpliceOptions& options, PageSink* sink)
{
    try {
        return spliceOne(path, job, view, insert, options, sink);
    } catch (const std::bad_alloc&) {
        view.problem({path, kLogNoMemory, plat::osErrorText(ENOMEM), false});
        return PageOutcome::Problem;
    }
}

} // namespace

void RetryChangedPages(const JobSettings& job, RunLog& view, InsertText& insert, const SpliceOptions& options,
                       PageSink& sink)
{
    for (std::vector<std::string> pages = sink.takeChangedPages(); !pages.empty();
         pages = sink.takeChangedPages()) {
        for (const std::string& path : pages) {
            sink.flushPending();
            const PageOutcome outcome = processOne(path, job, view, insert, options, &sink);
            sink.flushPending();
            // Handed over as changed the first time: a page left alone now
            // is counted as not replaced.
            if (outcome == PageOutcome::NotRead || outcome == PageOutcome::Problem)
                sink.retryFailed();
        }
    }
}

PageOutcome ProcessFile(const std::string& path, const JobSettings& job, RunLog& view, InsertText& insert,
                        const SpliceOptions& options, PageSink* sink)
{
    if (sink)
        RetryChangedPages(job, view, insert, options, *sink);
    return processOne(path, job, view, insert, options, sink);
}

} // namespace sw
