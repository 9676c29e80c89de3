#include "engine/splice.h"

#include <cerrno>
#include <stdexcept>

#include "compat/textlines.h"
#include "os/oserror.h"
#include "os/textfile.h"

namespace sw {

MarkerSpan findMarkers(std::string_view source, std::string_view startMarker, std::string_view endMarker)
{
    MarkerSpan span;
    const std::size_t start = plat::findBytes(source, startMarker);
    if (start == std::string_view::npos)
        return span;
    span.startFound = true;
    span.headEnd = start + startMarker.size();
    // An end marker that begins inside or before the start marker would make
    // head and tail overlap and repeat text, so only one at or after the
    // start marker's end counts.
    const std::size_t end = plat::findBytes(source, endMarker, span.headEnd);
    if (end == std::string_view::npos)
        return span;
    span.endFound = true;
    span.tailStart = end;
    return span;
}

namespace {

bool holdsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

} // namespace

const std::string& InsertText::get()
{
    if (!m_read) {
        plat::appendInsertText(plat::readInsertFile(m_path, kMaxInsertFileSize), m_text);
        m_read = true;
    }
    return m_text;
}

void PendingPage::makePieces()
{
    if (!piecesPending)
        return;
    std::string& page = *bytes;
    bool crLfAlready = false;
    if (inPlace) {
        page.resize(plat::withoutEofMark(page).size());
        const std::size_t size = page.size();
        // A page of bare LFs becomes CR LF where it lies.
        crLfAlready = plat::expandBareLfInPlace(page);
        // Neither marker holds a line break, so each is where it was found
        // before, moved by the CRs put in front of it.
        if (page.size() != size)
            span = findMarkers(page, startMarker, endMarker);
        if (!span.endFound)
            throw std::logic_error("makePieces: the markers are gone");
    }
    const std::string_view text = inPlace ? std::string_view(page) : plat::withoutEofMark(page);
    std::string_view head = text.substr(0, span.headEnd);
    std::string_view tail = text.substr(span.tailStart);
    if (!crLfAlready) {
        // The head ends with the start marker and the tail begins with the
        // end marker, so no break is cut in two here.
        head = plat::asCrLf(head, *(headScratch = std::make_unique<std::string>()));
        tail = plat::asCrLf(tail, *(tailScratch = std::make_unique<std::string>()));
    }
    // The source text drops the file's last break and the result adds CR LF
    // again: the same as keeping that break.
    const std::string_view finalBreak = tail.ends_with("\r\n") ? std::string_view() : std::string_view("\r\n");
    pieces = {head, insert, tail, finalBreak};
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

PageOutcome DirectSink::replace(PendingPage page, RunLog& view)
{
    page.makePieces();
    plat::WriteResult result = page.file->writeReplacement(page.pieces, true);
    if (result.ok())
        result = page.file->commit();
    if (result.kind() == plat::WriteResult::Kind::PageChanged) {
        view.problem({page.path, kLogPageChanged, {}, false});
        return PageOutcome::Problem;
    }
    if (!result.ok()) {
        view.problem({page.path, writeFailedLine(result.reason()), result.reason(), false});
        return PageOutcome::Problem;
    }
    if (page.file->release() == plat::PageFile::LateWrites::Lost)
        view.problem({page.path, kLogLateChangeLost, {}, false});
    if (const std::string& folder = page.file->changedFolder(); !folder.empty()) {
        // The page is replaced; only its new name may not survive a power loss.
        if (const int err = plat::syncFolder(folder))
            view.problem({page.path, folderNotSyncedLine(plat::osErrorText(err)), plat::osErrorText(err), false});
    }
    view.addFilesChanged(page.path);
    return PageOutcome::Changed;
}

PageOutcome ProcessFile(const std::string& path, const JobSettings& job, RunLog& view)
{
    InsertText insert(job.insertFile);
    DirectSink sink;
    return ProcessFile(path, job, view, insert, {}, sink);
}

PageOutcome ProcessFile(const std::string& path, const JobSettings& job, RunLog& view, InsertText& insertText,
                        const SpliceOptions& options, PageSink& sink)
{
    view.addLog(path);

    PendingPage page;
    page.path = path;
    page.file = std::make_unique<plat::PageFile>();
    page.bytes = sink.buffer();
    std::string& bytes = *page.bytes;
    if (!page.file->open(path) &&
        !(page.file->osError() == EWOULDBLOCK && sink.flushPending() && page.file->open(path))) {
        view.problem({path, kMsgCannotRead, plat::osErrorText(page.file->osError()), true});
        return PageOutcome::NotRead;
    }
    if (const int err = page.file->readAll(bytes))
        throw plat::ioErrorFromOs(err);

    // The markers are looked for in the source text: the file's lines
    // joined by CR LF. When neither marker holds a line break, an
    // occurrence in the source text is one in the file's bytes and no
    // marker spans a changed break, so the bytes are searched directly and
    // only the two pieces around the insert text are brought to CR LF
    // (without a copy when they are CR LF already; a page of bare LFs is
    // expanded in place, by makePieces). Large pages then cost no second
    // buffer.
    std::string_view text;
    const bool direct = !holdsLineBreak(job.startMarker) && !holdsLineBreak(job.endMarker);
    // Comparing with the page needs its bytes as they are.
    const bool keepOriginal = options.writeNothing || options.skipUnchanged;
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
        page.pieces = {text.substr(0, span.headEnd), insert, text.substr(span.tailStart), "\r\n"};
    }

    if (keepOriginal) {
        const std::string_view before = bytes;
        const std::string_view head = page.pieces[0], tail = page.pieces[2], finalBreak = page.pieces[3];
        const bool same = page.size() == before.size() && before.starts_with(head) &&
                          before.substr(head.size()).starts_with(insert) &&
                          before.substr(head.size() + insert.size()).starts_with(tail) &&
                          before.ends_with(finalBreak);
        if (same)
            return PageOutcome::UpToDate;
        if (options.writeNothing) {
            std::string after;
            after.reserve(page.size());
            for (std::string_view piece : page.pieces)
                after.append(piece);
            view.pageWouldChange(path, before, after);
            view.addFilesChanged(path);
            return PageOutcome::Changed;
        }
    }

    if (!page.file->lockForReplace()) {
        const int err = page.file->osError();
        view.problem({path, std::string(kMsgCannotChange1) + path + kMsgCannotChange2, plat::osErrorText(err), true});
        return PageOutcome::Problem;
    }
    return sink.replace(std::move(page), view);
}

} // namespace sw
