#include "splice.h"

#include "oserror.h"
#include "textfile.h"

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
        plat::appendInsertText(plat::readFileBytes(m_path), m_text);
        m_read = true;
    }
    return m_text;
}

PageOutcome ProcessFile(const std::string& path, const JobSettings& job, RunView& view)
{
    InsertText insert(job.insertFile);
    return ProcessFile(path, job, view, insert);
}

PageOutcome ProcessFile(const std::string& path, const JobSettings& job, RunView& view, InsertText& insertText,
                        const SpliceOptions& options)
{
    view.addLog(path);

    std::string bytes;
    {
        plat::TextReader reader;
        if (!reader.open(path)) {
            view.problem({path, kMsgCannotRead, plat::osErrorText(reader.osError()), true});
            return PageOutcome::NotRead;
        }
        reader.readAll(bytes);
        reader.close();
    }

    // The markers are looked for in the source text: the file's lines
    // joined by CR LF. When neither marker holds a line break, an
    // occurrence in the source text is one in the file's bytes and no
    // marker spans a changed break, so the bytes are searched directly and
    // only the two pieces around the insert text are brought to CR LF
    // (without a copy when they are CR LF already; a page of bare LFs is
    // expanded in place first). Large pages then cost no second buffer.
    std::string source;
    std::string_view text;
    const bool direct = !holdsLineBreak(job.startMarker) && !holdsLineBreak(job.endMarker);
    bool crLfAlready = false;
    // Comparing with the page needs its bytes as they are.
    const bool keepOriginal = options.writeNothing || options.skipUnchanged;
    if (direct && keepOriginal) {
        text = plat::withoutEofMark(bytes);
    } else if (direct) {
        bytes.resize(plat::withoutEofMark(bytes).size());
        // A page of bare LFs becomes CR LF where it lies.
        crLfAlready = plat::expandBareLfInPlace(bytes);
        text = bytes;
    } else {
        plat::appendSourceText(bytes, source);
        text = source;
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

    std::string headScratch, tailScratch;
    std::string_view head = text.substr(0, span.headEnd);
    std::string_view tail = text.substr(span.tailStart);
    bool tailEndsWithBreak = false;
    if (direct) {
        // The head ends with the start marker and the tail begins with the
        // end marker, so no break is cut in two here.
        if (!crLfAlready) {
            head = plat::asCrLf(head, headScratch);
            tail = plat::asCrLf(tail, tailScratch);
        }
        // The source text drops the file's last break and the result adds
        // CR LF again: the same as keeping that break.
        tailEndsWithBreak = tail.ends_with("\r\n");
    }
    const std::string_view finalBreak = tailEndsWithBreak ? std::string_view() : std::string_view("\r\n");

    if (options.writeNothing || options.skipUnchanged) {
        const std::string_view before = bytes;
        const bool same = head.size() + insert.size() + tail.size() + finalBreak.size() == before.size() &&
                          before.starts_with(head) && before.substr(head.size()).starts_with(insert) &&
                          before.substr(head.size() + insert.size()).starts_with(tail) &&
                          before.ends_with(finalBreak);
        if (same)
            return PageOutcome::UpToDate;
        if (options.writeNothing) {
            std::string after;
            after.reserve(head.size() + insert.size() + tail.size() + finalBreak.size());
            after.append(head).append(insert).append(tail).append(finalBreak);
            view.pageWouldChange(path, before, after);
            view.addFilesChanged(path);
            return PageOutcome::Changed;
        }
    }

    view.addFilesChanged(path);

    plat::SafeReplace out;
    if (!out.open(path)) {
        view.problem({path, std::string(kMsgCannotChange1) + path + kMsgCannotChange2, plat::osErrorText(out.osError()),
                      true});
        return PageOutcome::Problem;
    }
    out.write(head);
    out.write(insert);
    out.write(tail);
    out.write(finalBreak);
    try {
        out.commit();
    } catch (const plat::WriteFailed& e) {
        view.problem({path, std::string(kLogWriteFailed1) + e.what() + kLogWriteFailed2, e.what(), false});
        return PageOutcome::Problem;
    }
    return PageOutcome::Changed;
}

} // namespace sw
