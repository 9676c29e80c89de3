#include "engine/splice.h"

#include <cerrno>

#include "compat/textlines.h"
#include "os/oserror.h"
#include "engine/insertfile.h"

namespace sw {

const std::string& InsertText::get()
{
    if (!m_read) {
        plat::appendInsertText(plat::readInsertFile(m_path, kMaxInsertFileSize, m_stop), m_text);
        m_read = true;
    }
    return m_text;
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

PageOutcome ProcessFile(const std::string& path, const JobSettings& job, RunLog& view, InsertText& insertText,
                        const SpliceOptions& options, PageSink* sink)
{
    view.addLog(path);

    PendingPage page;
    page.path = path;
    page.file = std::make_unique<plat::PageFile>();
    page.bytes = sink ? sink->buffer() : std::make_unique<std::string>();
    std::string& bytes = *page.bytes;
    if (!page.file->open(path) &&
        !(page.file->osError() == EWOULDBLOCK && sink && sink->flushPending() && page.file->open(path))) {
        view.problem({path, kMsgCannotRead, plat::osErrorText(page.file->osError()), true});
        return PageOutcome::NotRead;
    }
    if (const int err = page.file->readAll(bytes))
        throw plat::ioErrorFromOs(err);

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

} // namespace sw
