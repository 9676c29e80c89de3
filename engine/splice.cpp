#include "splice.h"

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

void ProcessFile(const std::string& path, const JobSettings& job, RunView& view)
{
    view.addLog(path);

    std::string bytes;
    {
        plat::TextReader reader;
        if (!reader.open(path)) {
            view.showMessage(kMsgCannotRead);
            return;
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
    if (direct) {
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
        return;
    }
    if (!span.endFound) {
        view.addLog(kLogNoEndMarker);
        return;
    }

    // Read anew for every file, so an insert file edited during a long run
    // is picked up; any failure here ends the run.
    std::string insert;
    plat::appendInsertText(plat::readFileBytes(job.insertFile), insert);

    view.addFilesChanged(path);

    plat::SafeReplace out;
    if (!out.open(path)) {
        view.showMessage(std::string(kMsgCannotChange1) + path + kMsgCannotChange2);
        return;
    }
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
    out.write(head);
    out.write(insert);
    out.write(tail);
    if (!tailEndsWithBreak)
        out.write("\r\n");
    try {
        out.commit();
    } catch (const plat::WriteFailed& e) {
        view.addLog(std::string(kLogWriteFailed1) + e.what() + kLogWriteFailed2);
    }
}

} // namespace sw
