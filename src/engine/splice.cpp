#include "engine/splice.h"

#include <algorithm>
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
    if (stream)
        return 0;
    if (piecesPending)
        return bytes->size() + insert.size();
    std::size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    return total;
}

std::uint64_t PendingPage::writtenSize() const noexcept
{
    if (stream)
        return static_cast<std::uint64_t>(file->sizeRead()) + insert.size();
    return size();
}

namespace {

using PutPiece = plat::PageFile::PutPiece;

// Logs the marker that is missing, if one is.
bool bothMarkersFound(const MarkerSpan& span, RunLog& view)
{
    if (!span.startFound)
        view.addLog(kLogNoStartMarker);
    else if (!span.endFound)
        view.addLog(kLogNoEndMarker);
    return span.endFound;
}

// Takes the page for replacing, or says why it cannot be changed.
bool lockForReplace(PendingPage& page, RunLog& view)
{
    if (page.file->lockForReplace())
        return true;
    view.problem({page.path, std::string(kMsgCannotChange1) + page.path + kMsgCannotChange2,
                  plat::osErrorText(page.file->osError()), true});
    return false;
}

// Hands the source text of a page too large to hold to `take`, a chunk at
// a time, read from the page's open file up to its size when opened;
// `take` returns false to stop early. 0 or the system's error.
template <class Take>
int readSourceText(const plat::PageFile& file, std::size_t chunk, Take take)
{
    const auto size = static_cast<std::uint64_t>(file.sizeRead());
    std::string raw;
    const auto last = static_cast<std::size_t>(std::min<std::uint64_t>(size, 3));
    if (const int err = file.readAt(static_cast<std::int64_t>(size - last), last, raw))
        return err;
    const std::uint64_t end = size - plat::sourceTextTrim(raw);
    plat::SourceTextStream convert;
    std::string text;
    for (std::uint64_t at = 0; at < end;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, end - at));
        if (const int err = file.readAt(static_cast<std::int64_t>(at), n, raw))
            return err;
        at += n;
        text.clear();
        convert.feed(raw, text);
        if (at == end)
            convert.finish(text);
        if (!take(std::string_view(text)))
            break;
    }
    return 0;
}

// The new contents of a page too large to hold, to `put` piece by piece:
// its source text up to the span's head end, the insert text, the source
// text from the tail's start, and a final CR LF, as piecesOfSource has them.
int putNewContents(const plat::PageFile& file, std::size_t chunk, const MarkerSpan& span, std::string_view insert,
                   const PutPiece& put)
{
    std::uint64_t at = 0; // where the next chunk begins in the source text
    int putError = 0;
    auto send = [&](std::string_view piece) {
        if (!piece.empty() && putError == 0)
            putError = put(piece);
    };
    const int readError = readSourceText(file, chunk, [&](std::string_view text) {
        const std::uint64_t from = at;
        at += text.size();
        if (from < span.headEnd)
            send(text.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), span.headEnd - from))));
        if (from < span.headEnd && at >= span.headEnd)
            send(insert);
        if (at > span.tailStart)
            send(text.substr(static_cast<std::size_t>(span.tailStart > from ? span.tailStart - from : 0)));
        return putError == 0;
    });
    if (readError)
        return readError;
    send("\r\n");
    return putError;
}

// Whether a page too large to hold would keep its bytes (`same`): its new
// contents compared with its file as they are made. 0 or a read's error.
int compareLargePage(const plat::PageFile& file, std::size_t chunk, const MarkerSpan& span, std::string_view insert,
                     bool& same)
{
    constexpr int kDiffers = -1; // no system error has this number
    const auto size = static_cast<std::uint64_t>(file.sizeRead());
    std::uint64_t at = 0;
    std::string old;
    const int err = putNewContents(file, chunk, span, insert, [&](std::string_view piece) {
        if (piece.size() > size - at)
            return kDiffers;
        // A chunk at a time: the insert text may be a large piece.
        for (std::size_t done = 0; done < piece.size(); done += chunk) {
            const std::string_view part = piece.substr(done, chunk);
            if (const int readError = file.readAt(static_cast<std::int64_t>(at), part.size(), old))
                return readError;
            at += part.size();
            if (old != part)
                return kDiffers;
        }
        return 0;
    });
    same = err == 0 && at == size;
    return err == kDiffers ? 0 : err;
}

// A page larger than options.streamAbove, open in `page.file`.
PageOutcome processLargePage(PendingPage page, const JobSettings& job, RunLog& view, InsertText& insertText,
                             const SpliceOptions& options, PageSink* sink)
{
    const plat::PageFile& file = *page.file;
    // A page cut short while it is read is another program's doing, not a
    // failing disk: that page is left alone and the run goes on.
    auto readFailed = [&](int err) {
        if (file.unchanged())
            throw FileInOutError(plat::ioErrorFromOs(err), page.path, plat::osErrorText(err));
        view.problem({page.path, kLogPageChanged, {}, false});
        return PageOutcome::Problem;
    };
    MarkerScan scan(job.startMarker, job.endMarker);
    if (const int err = readSourceText(file, options.streamChunk, [&](std::string_view text) { return !scan.feed(text); }))
        return readFailed(err);
    const MarkerSpan span = scan.span();
    if (!bothMarkersFound(span, view))
        return PageOutcome::NoMarkers;
    const std::string& insert = insertText.get();
    if (insertText.isInsertFile(page.path, static_cast<std::size_t>(file.sizeRead()))) {
        view.addLog(kLogInsertFileSkipped);
        return PageOutcome::Skipped;
    }

    if (!sink || options.skipUnchanged) {
        bool same = false;
        if (const int err = compareLargePage(file, options.streamChunk, span, insert, same))
            return readFailed(err);
        if (same)
            return PageOutcome::UpToDate;
    }
    if (!sink) {
        view.largePageWouldChange(page.path);
        view.addFilesChanged(page.path);
        return PageOutcome::Changed;
    }
    if (!lockForReplace(page, view))
        return PageOutcome::Problem;
    page.span = span;
    page.insert = insert;
    page.stream = [&file, chunk = options.streamChunk, span, insert = page.insert](const PutPiece& put) {
        return putNewContents(file, chunk, span, insert, put);
    };
    return sink->replace(std::move(page), view);
}

// A page held whole: read, searched and spliced in memory.
PageOutcome processHeldPage(PendingPage page, const JobSettings& job, RunLog& view, InsertText& insertText,
                            const SpliceOptions& options, PageSink* sink)
{
    const std::string& path = page.path;
    std::string& bytes = *page.bytes;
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
    if (!bothMarkersFound(span, view))
        return PageOutcome::NoMarkers;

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

    if (!lockForReplace(page, view))
        return PageOutcome::Problem;
    return sink->replace(std::move(page), view);
}

// One page; a page too large for memory is a problem of its own, not the
// end of the run.
PageOutcome processOne(const std::string& path, const JobSettings& job, RunLog& view, InsertText& insertText,
                       const SpliceOptions& options, PageSink* sink)
{
    view.addLog(path);

    PendingPage page;
    page.path = path;
    page.file = std::make_unique<plat::PageFile>();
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
    if (static_cast<std::uint64_t>(page.file->sizeRead()) > options.streamAbove)
        return processLargePage(std::move(page), job, view, insertText, options, sink);
    try {
        page.bytes = sink ? sink->buffer() : std::make_unique<std::string>();
        return processHeldPage(std::move(page), job, view, insertText, options, sink);
    } catch (const std::bad_alloc&) {
        // The page's buffers are gone again; the next page may fit.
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
