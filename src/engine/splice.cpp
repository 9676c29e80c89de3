#include "engine/splice.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <numeric>

#include "compat/textlines.h"
#include "core/errors.h"
#include "os/oserror.h"
#include "os/paths.h"
#include "os/sha256.h"
#include "engine/insertfile.h"

namespace sw {

const std::string& InsertText::get(std::string_view lineBreak)
{
    if (!m_read) {
        const std::string bytes = plat::readInsertFile(m_path, kMaxInsertFileSize, m_stop);
        m_fileSize = bytes.size();
        plat::appendInsertText(bytes, m_text);
        m_read = true;
    }
    if (lineBreak == "\r\n")
        return m_text;
    // A line holds no CR: every CR of the text is its break's.
    if (m_lfText.empty() && !m_text.empty()) {
        m_lfText.reserve(m_text.size());
        std::copy_if(m_text.begin(), m_text.end(), std::back_inserter(m_lfText), [](char c) { return c != '\r'; });
    }
    return m_lfText;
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
    if (inPlace && bringToCrLfInPlace(page, regions)) {
        pieces = piecesOfCrLfBytes(page, regions);
    } else {
        const std::string_view text = inPlace ? std::string_view(page) : plat::withoutEofMark(page);
        pieces = piecesOfBytes(text, regions, scratch, &lfOnlyEnds);
        if (text.size() != page.size())
            lfOnlyEnds.backOld = lfOnlyEnds.backNew = 0; // the old bytes end with the mark
    }
    piecesPending = false;
}

std::size_t PendingPage::insertSize() const noexcept
{
    return std::accumulate(regions.begin(), regions.end(), std::size_t{0},
                           [](std::size_t n, const SpliceRegion& r) { return n + r.insert.size(); });
}

std::size_t PendingPage::size() const noexcept
{
    if (stream)
        return 0;
    if (piecesPending)
        return bytes->size() + insertSize();
    std::size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    return total;
}

std::size_t PendingPage::heldBytes() const noexcept
{
    if (stream)
        return 0;
    std::size_t held = (bytes ? bytes->size() : 0) + (source ? source->size() : 0);
    for (const std::string& stretch : scratch)
        held += stretch.size();
    return held;
}

bool PendingPage::breaksConverted() const noexcept
{
    // A stretch whose breaks were all CR LF stays a view of the bytes and
    // leaves its scratch buffer empty.
    return source != nullptr ||
           std::any_of(scratch.begin(), scratch.end(), [](const std::string& stretch) { return !stretch.empty(); });
}

std::uint64_t PendingPage::writtenSize() const noexcept
{
    if (stream)
        return static_cast<std::uint64_t>(file->sizeRead()) + insertSize();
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

// Hands the text of a page too large to hold to `take`, a chunk at a time,
// read from the page's open file up to its size when opened: its bytes as
// they are when it keeps its line ends, else its source text. `take`
// returns false to stop early. 0 or the system's error.
template <class Take>
int readPageText(const plat::PageFile& file, std::size_t chunk, bool keepEnds, Take take)
{
    const auto size = static_cast<std::uint64_t>(file.sizeRead());
    std::string raw;
    std::uint64_t end = size;
    if (!keepEnds) {
        const auto last = static_cast<std::size_t>(std::min<std::uint64_t>(size, 3));
        if (const int err = file.readAt(static_cast<std::int64_t>(size - last), last, raw))
            return err;
        end -= plat::sourceTextTrim(raw);
    }
    plat::SourceTextStream convert;
    std::string text;
    for (std::uint64_t at = 0; at < end;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, end - at));
        if (const int err = file.readAt(static_cast<std::int64_t>(at), n, raw))
            return err;
        at += n;
        if (!keepEnds) {
            text.clear();
            convert.feed(raw, text);
            if (at == end)
                convert.finish(text);
        }
        if (!take(std::string_view(keepEnds ? raw : text)))
            break;
    }
    return 0;
}

// The new contents of a page too large to hold, to `put` piece by piece:
// its text (as readPageText gives it) with what each region encloses
// replaced by its insert text, as piecesKeepingBytes and piecesOfSource have
// them (a final CR LF unless the page keeps its line ends). The regions are
// in page order.
int putNewContents(const plat::PageFile& file, std::size_t chunk, bool keepEnds,
                   std::span<const SpliceRegion> regions, const PutPiece& put)
{
    int putError = 0;
    auto send = [&](std::string_view piece) {
        if (!piece.empty() && putError == 0)
            putError = put(piece);
    };
    std::uint64_t at = 0;   // where the next chunk begins in the text
    std::size_t next = 0;   // the region in hand
    bool inserted = false;  // its insert text is out
    const int readError = readPageText(file, chunk, keepEnds, [&](std::string_view text) {
        const std::uint64_t from = at;
        at += text.size();
        for (std::uint64_t pos = from; pos < at;) {
            auto part = [&](std::uint64_t until) {
                return text.substr(static_cast<std::size_t>(pos - from), static_cast<std::size_t>(until - pos));
            };
            if (next == regions.size()) {
                send(part(at));
                break;
            }
            const MarkerSpan& span = regions[next].span;
            if (pos < span.headEnd) {
                const std::uint64_t until = std::min<std::uint64_t>(at, span.headEnd);
                send(part(until));
                pos = until;
            } else if (!inserted) {
                send(regions[next].insert);
                inserted = true;
            } else if (pos < span.tailStart) {
                pos = std::min<std::uint64_t>(at, span.tailStart);
            } else {
                ++next;
                inserted = false;
            }
        }
        return putError == 0;
    });
    if (readError)
        return readError;
    if (!keepEnds)
        send("\r\n");
    return putError;
}

// Whether a page too large to hold would keep its bytes (`same`): its new
// contents compared with its file as they are made. 0 or a read's error.
int compareLargePage(const plat::PageFile& file, std::size_t chunk, bool keepEnds,
                     std::span<const SpliceRegion> regions, bool& same)
{
    constexpr int kDiffers = -1; // no system error has this number
    const auto size = static_cast<std::uint64_t>(file.sizeRead());
    std::uint64_t at = 0;
    std::string old;
    const int err = putNewContents(file, chunk, keepEnds, regions, [&](std::string_view piece) {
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

// The digests of a page too large to hold and of its new contents, each
// read from its file a chunk at a time. 0 or a read's error.
int hashLargePage(const plat::PageFile& file, std::size_t chunk, bool keepEnds, std::span<const SpliceRegion> regions,
                  PageHashes& hashes)
{
    plat::Sha256 before, after;
    if (const int err = readPageText(file, chunk, true, [&](std::string_view bytes) {
            before.add(bytes);
            return true;
        }))
        return err;
    if (const int err = putNewContents(file, chunk, keepEnds, regions, [&](std::string_view piece) {
            after.add(piece);
            return 0;
        }))
        return err;
    hashes = {before.hex(), after.hex()};
    return 0;
}

// Whether the plan of a run after a preview lets a page that would change
// be written; if not, says why.
bool followsPlan(const WritePlan* plan, const std::string& path, const PageHashes& now, RunLog& view)
{
    const char* line = plan ? plan->refusal(path, now) : nullptr;
    if (line)
        view.problem({path, line, {}, false});
    return !line;
}

// The regions of the blocks whose markers `spanOf` finds (logging the marker
// that is missing for the others), each block counted, and the block of
// each region.
template <class SpanOf>
std::vector<SpliceRegion> regionsFound(SpliceJob& job, std::span<const std::size_t> blocks, RunLog& view,
                                       std::vector<std::size_t>& owners, SpanOf spanOf)
{
    std::vector<SpliceRegion> regions;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SpliceBlock& block = job.blocks[blocks[i]];
        const MarkerSpan span = spanOf(i);
        if (!bothMarkersFound(span, view))
            continue;
        ++block.pagesWithMarkers;
        regions.push_back({span, block.startMarker, block.endMarker, {}});
        owners.push_back(blocks[i]);
    }
    return regions;
}

// Gives each region its block's insert text, and puts the regions in page
// order. Skipped when the page is one of the insert files, Problem when two
// blocks overlap in it (both said in the Log), NotRead otherwise.
PageOutcome withInserts(SpliceJob& job, std::span<const std::size_t> owners, std::vector<SpliceRegion>& regions,
                        const std::string& path, std::size_t pageSize, std::string_view lineBreak, RunLog& view)
{
    for (std::size_t r = 0; r < regions.size(); ++r) {
        InsertText& insert = *job.blocks[owners[r]].insert;
        // Any failure reading the insert file ends the run.
        regions[r].insert = insert.get(lineBreak);
        // Met under a mask, with the markers in it, it would get itself
        // spliced in and grow at every run.
        if (insert.isInsertFile(path, pageSize)) {
            view.addLog(kLogInsertFileSkipped);
            return PageOutcome::Skipped;
        }
    }
    if (!inPageOrder(regions)) {
        view.problem({path, kLogBlocksOverlap, {}, false});
        return PageOutcome::Problem;
    }
    return PageOutcome::NotRead;
}

// A page larger than options.streamAbove, open in `page.file`.
PageOutcome processLargePage(PendingPage page, SpliceJob& job, std::span<const std::size_t> blocks, RunLog& view,
                             const SpliceOptions& options, PageSink* sink)
{
    const plat::PageFile& file = *page.file;
    const bool keepEnds = job.lineEnds == LineEnds::Keep;
    // A page cut short while it is read is another program's doing, not a
    // failing disk: that page is left alone and the run goes on.
    auto readFailed = [&](int err) {
        if (file.unchanged())
            throw FileInOutError(plat::ioErrorFromOs(err), page.path, plat::osErrorText(err));
        view.problem({page.path, kLogPageChanged, {}, false});
        return PageOutcome::Problem;
    };
    std::vector<MarkerScan> scans;
    for (std::size_t index : blocks)
        scans.emplace_back(job.blocks[index].startMarker, job.blocks[index].endMarker);
    // The page's first line break, for inserts that keep the page's ends.
    std::string_view lineBreak = keepEnds ? std::string_view() : "\r\n";
    char last = 0;
    const int err = readPageText(file, options.streamChunk, keepEnds, [&](std::string_view text) {
        bool done = true;
        for (MarkerScan& scan : scans)
            done = scan.feed(text) && done;
        if (lineBreak.empty()) {
            if (const std::size_t lf = text.find('\n'); lf != std::string_view::npos)
                lineBreak = (lf > 0 ? text[lf - 1] : last) == '\r' ? "\r\n" : "\n";
            else if (!text.empty())
                last = text.back();
        }
        return !(done && !lineBreak.empty());
    });
    if (err)
        return readFailed(err);
    if (lineBreak.empty())
        lineBreak = "\r\n";
    std::vector<std::size_t> owners;
    std::vector<SpliceRegion> regions =
        regionsFound(job, blocks, view, owners, [&](std::size_t i) { return scans[i].span(); });
    if (regions.empty())
        return PageOutcome::NoMarkers;
    if (const PageOutcome outcome = withInserts(job, owners, regions, page.path,
                                                static_cast<std::size_t>(file.sizeRead()), lineBreak, view);
        outcome != PageOutcome::NotRead)
        return outcome;

    if (!sink || options.skipUnchanged || options.plan) {
        bool same = false;
        if (const int compareError = compareLargePage(file, options.streamChunk, keepEnds, regions, same))
            return readFailed(compareError);
        if (same)
            return PageOutcome::UpToDate;
    }
    PageHashes hashes;
    if (sink ? options.plan != nullptr : options.record != nullptr)
        if (const int hashError = hashLargePage(file, options.streamChunk, keepEnds, regions, hashes))
            return readFailed(hashError);
    if (!sink) {
        if (options.record)
            options.record->add(page.path, std::move(hashes));
        view.largePageWouldChange(page.path);
        view.addFilesChanged(page.path);
        return PageOutcome::Changed;
    }
    if (!followsPlan(options.plan, page.path, hashes, view))
        return PageOutcome::Problem;
    if (!lockForReplace(page, view))
        return PageOutcome::Problem;
    page.regions = regions;
    page.stream = [&file, chunk = options.streamChunk, keepEnds, regions = std::move(regions)](const PutPiece& put) {
        return putNewContents(file, chunk, keepEnds, regions, put);
    };
    return sink->replace(std::move(page), view);
}

// A page held whole: read, searched and spliced in memory.
PageOutcome processHeldPage(PendingPage page, SpliceJob& job, std::span<const std::size_t> blocks, RunLog& view,
                            const SpliceOptions& options, PageSink* sink)
{
    const std::string& path = page.path;
    std::string& bytes = *page.bytes;
    if (const int err = page.file->readAll(bytes))
        throw FileInOutError(plat::ioErrorFromOs(err), path, plat::osErrorText(err));

    const bool keepEnds = job.lineEnds == LineEnds::Keep;
    // Markers without line breaks are looked for in the page's bytes, and
    // large pages cost no second buffer (see compat/splice.h).
    const bool direct = keepEnds || std::all_of(blocks.begin(), blocks.end(), [&](std::size_t index) {
                            return markersFitBytes(job.blocks[index].startMarker, job.blocks[index].endMarker);
                        });
    // Comparing with the page needs its bytes as they are.
    const bool keepOriginal = !sink || options.skipUnchanged || options.plan;
    std::string_view text;
    if (keepEnds) {
        text = bytes;
    } else if (direct) {
        text = plat::withoutEofMark(bytes);
    } else {
        page.source = std::make_unique<std::string>();
        plat::appendSourceText(bytes, *page.source);
        text = *page.source;
    }

    std::vector<std::size_t> owners;
    std::vector<SpliceRegion> regions = regionsFound(job, blocks, view, owners, [&](std::size_t i) {
        const SpliceBlock& block = job.blocks[blocks[i]];
        return findMarkers(text, block.startMarker, block.endMarker);
    });
    if (regions.empty())
        return PageOutcome::NoMarkers;
    if (const PageOutcome outcome = withInserts(job, owners, regions, path, bytes.size(),
                                                keepEnds ? firstLineBreak(bytes) : "\r\n", view);
        outcome != PageOutcome::NotRead)
        return outcome;

    // Kept line ends: only the regions can differ, so an up-to-date page
    // is told by them alone, and no pieces are made for it.
    bool differs = false;
    if (keepEnds) {
        if (keepOriginal && holdsInserts(bytes, regions))
            return PageOutcome::UpToDate;
        differs = keepOriginal;
        page.pieces = piecesKeepingBytes(bytes, regions);
    } else if (direct) {
        page.regions = std::move(regions);
        page.piecesPending = true;
        // The page's bytes are compared as they are, so the pieces are
        // made now, beside them.
        page.inPlace = !keepOriginal;
        if (keepOriginal)
            page.makePieces();
    } else {
        page.pieces = piecesOfSource(text, regions);
    }

    if (keepOriginal) {
        if (!differs && spelledBy(page.pieces, bytes))
            return PageOutcome::UpToDate;
        if (!sink) {
            if (options.record)
                options.record->add(path, hashPage(bytes, page.pieces));
            view.pageWouldChange(path, bytes, joined(page.pieces));
            view.addFilesChanged(path);
            return PageOutcome::Changed;
        }
        if (options.plan && !followsPlan(options.plan, path, hashPage(bytes, page.pieces), view))
            return PageOutcome::Problem;
    }

    if (!lockForReplace(page, view))
        return PageOutcome::Problem;
    return sink->replace(std::move(page), view);
}

// One page; a page too large for memory is a problem of its own, not the
// end of the run.
PageOutcome processOne(const std::string& path, SpliceJob& job, std::span<const std::size_t> blocks, RunLog& view,
                       const SpliceOptions& options, PageSink* sink)
{
    view.addLog(path);

    PendingPage page;
    page.path = path;
    page.file = std::make_unique<plat::PageFile>();
    if (!page.file->open(path, options.scope) &&
        !(plat::heldElsewhere(page.file->osError()) && sink && sink->flushPending() &&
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
        return processLargePage(std::move(page), job, blocks, view, options, sink);
    try {
        page.bytes = sink ? sink->buffer() : std::make_unique<std::string>();
        return processHeldPage(std::move(page), job, blocks, view, options, sink);
    } catch (const std::bad_alloc&) {
        // The page's buffers are gone again; the next page may fit.
        view.problem({path, kLogNoMemory, plat::osErrorText(ENOMEM), false});
        return PageOutcome::Problem;
    }
}

} // namespace

void RetryChangedPages(SpliceJob& job, RunLog& view, const SpliceOptions& options, PageSink& sink)
{
    for (std::vector<std::string> pages = sink.takeChangedPages(); !pages.empty();
         pages = sink.takeChangedPages()) {
        for (const std::string& path : pages) {
            std::vector<std::size_t> blocks;
            if (job.blocksOf) {
                blocks = job.blocksOf(path);
            } else {
                blocks.resize(job.blocks.size());
                std::iota(blocks.begin(), blocks.end(), std::size_t{0});
            }
            sink.flushPending();
            const PageOutcome outcome = processOne(path, job, blocks, view, options, &sink);
            sink.flushPending();
            // Handed over as changed the first time: a page left alone now
            // is counted as not replaced.
            if (outcome == PageOutcome::NotRead || outcome == PageOutcome::Problem)
                sink.retryFailed();
        }
    }
}

PageOutcome ProcessFile(const std::string& path, SpliceJob& job, std::span<const std::size_t> blocks, RunLog& view,
                        const SpliceOptions& options, PageSink* sink)
{
    if (sink)
        RetryChangedPages(job, view, options, *sink);
    return processOne(path, job, blocks, view, options, sink);
}

PageOutcome ProcessFile(const std::string& path, const JobSettings& job, RunLog& view, InsertText& insert,
                        const SpliceOptions& options, PageSink* sink)
{
    SpliceJob one{job.lineEnds, {{job.startMarker, job.endMarker, &insert}}, {}};
    const std::size_t only[] = {0};
    return ProcessFile(path, one, only, view, options, sink);
}

} // namespace sw
