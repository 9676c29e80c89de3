#include "compat/splice.h"

#include <algorithm>
#include <stdexcept>

#include "compat/textlines.h"

namespace sw {

MarkerSpan findMarkers(std::string_view text, std::string_view startMarker, std::string_view endMarker)
{
    MarkerSpan span;
    const std::size_t start = plat::findBytes(text, startMarker);
    if (start == std::string_view::npos)
        return span;
    span.startFound = true;
    span.headEnd = start + startMarker.size();
    // An end marker that begins inside or before the start marker would make
    // head and tail overlap and repeat text, so only one at or after the
    // start marker's end counts.
    const std::size_t end = plat::findBytes(text, endMarker, span.headEnd);
    if (end == std::string_view::npos)
        return span;
    span.endFound = true;
    span.tailStart = end;
    return span;
}

MarkerScan::MarkerScan(std::string_view startMarker, std::string_view endMarker)
    : m_start(startMarker), m_end(endMarker)
{
}

bool MarkerScan::feed(std::string_view piece)
{
    if (m_span.endFound)
        return true;
    m_window.append(piece);
    std::size_t keepFrom = 0; // the first byte a marker may still begin at
    if (!m_span.startFound) {
        const std::size_t start = plat::findBytes(m_window, m_start);
        if (start == std::string_view::npos) {
            // An empty marker is never found; keep nothing for it.
            const std::size_t keep = m_start.empty() ? 0 : m_start.size() - 1;
            keepFrom = m_window.size() - std::min(m_window.size(), keep);
        } else {
            m_span.startFound = true;
            m_span.headEnd = m_windowAt + start + m_start.size();
        }
    }
    if (m_span.startFound) {
        // The window may have moved past the start marker's end by now.
        const std::size_t from = m_span.headEnd > m_windowAt ? m_span.headEnd - m_windowAt : 0;
        const std::size_t end = plat::findBytes(m_window, m_end, from);
        if (end != std::string_view::npos) {
            m_span.endFound = true;
            m_span.tailStart = m_windowAt + end;
            m_window.clear();
            return true;
        }
        const std::size_t keep = m_end.empty() ? 0 : m_end.size() - 1;
        keepFrom = std::max(from, m_window.size() - std::min(m_window.size(), keep));
    }
    m_window.erase(0, keepFrom);
    m_windowAt += keepFrom;
    return false;
}

bool markersFitBytes(std::string_view startMarker, std::string_view endMarker)
{
    return startMarker.find_first_of("\r\n") == std::string_view::npos &&
           endMarker.find_first_of("\r\n") == std::string_view::npos;
}

namespace {

std::size_t totalSize(std::span<const std::string_view> pieces) noexcept
{
    std::size_t size = 0;
    for (std::string_view piece : pieces)
        size += piece.size();
    return size;
}

} // namespace

bool spelledBy(std::span<const std::string_view> pieces, std::string_view bytes) noexcept
{
    // Pages of another size are told apart without reading them.
    if (totalSize(pieces) != bytes.size())
        return false;
    for (std::string_view piece : pieces) {
        if (!bytes.starts_with(piece))
            return false;
        bytes.remove_prefix(piece.size());
    }
    return true;
}

bool holdsInserts(std::string_view bytes, std::span<const SpliceRegion> regions) noexcept
{
    return std::all_of(regions.begin(), regions.end(), [bytes](const SpliceRegion& r) {
        return bytes.substr(r.span.headEnd, r.span.tailStart - r.span.headEnd) == r.insert;
    });
}

std::string joined(std::span<const std::string_view> pieces)
{
    std::string out;
    out.reserve(totalSize(pieces));
    for (std::string_view piece : pieces)
        out.append(piece);
    return out;
}

bool inPageOrder(std::vector<SpliceRegion>& regions)
{
    std::sort(regions.begin(), regions.end(),
              [](const SpliceRegion& a, const SpliceRegion& b) { return a.span.headEnd < b.span.headEnd; });
    // From the start marker's first byte to one past the end marker's last.
    for (std::size_t i = 1; i < regions.size(); ++i) {
        const SpliceRegion& before = regions[i - 1];
        const SpliceRegion& after = regions[i];
        if (before.span.tailStart + before.endMarker.size() > after.span.headEnd - after.startMarker.size())
            return false;
    }
    return true;
}

std::string_view firstLineBreak(std::string_view bytes) noexcept
{
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos || (lf > 0 && bytes[lf - 1] == '\r'))
        return "\r\n";
    return "\n";
}

namespace {

// The text between the regions and the inserts, in order: `stretch` gives
// each stretch of the text as it goes out.
template <class Stretch>
SplicePieces around(std::string_view text, std::span<const SpliceRegion> regions, Stretch stretch)
{
    SplicePieces pieces;
    pieces.reserve(2 * regions.size() + 2);
    std::size_t at = 0;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        pieces.push_back(stretch(i, text.substr(at, regions[i].span.headEnd - at)));
        pieces.push_back(regions[i].insert);
        at = regions[i].span.tailStart;
    }
    pieces.push_back(stretch(regions.size(), text.substr(at)));
    return pieces;
}

// The bytes keep the page's last break, which the source text would have
// dropped and the new contents add again: the same as keeping it. The last
// stretch begins with an end marker, so it is never empty.
void withFinalCrLf(SplicePieces& pieces)
{
    if (!pieces.back().ends_with("\r\n"))
        pieces.push_back("\r\n");
}

} // namespace

SplicePieces piecesKeepingBytes(std::string_view bytes, std::span<const SpliceRegion> regions)
{
    return around(bytes, regions, [](std::size_t, std::string_view stretch) { return stretch; });
}

SplicePieces piecesOfSource(std::string_view source, std::span<const SpliceRegion> regions)
{
    // The source text dropped the page's last break; the new contents end
    // with one whatever the page did.
    SplicePieces pieces = piecesKeepingBytes(source, regions);
    pieces.push_back("\r\n");
    return pieces;
}

SplicePieces piecesOfCrLfBytes(std::string_view bytes, std::span<const SpliceRegion> regions)
{
    SplicePieces pieces = piecesKeepingBytes(bytes, regions);
    withFinalCrLf(pieces);
    return pieces;
}

SplicePieces piecesOfBytes(std::string_view bytes, std::span<const SpliceRegion> regions,
                           std::vector<std::string>& scratch, LfOnlyEnds* ends)
{
    // Each stretch begins with an end marker or the page's start and ends
    // with a start marker or the page's end, so no break is cut in two.
    scratch.resize(regions.size() + 1);
    LfOnlyEnds found;
    SplicePieces pieces = around(bytes, regions, [&](std::size_t i, std::string_view stretch) {
        bool onlyLfs = false;
        const std::string_view piece = plat::asCrLf(stretch, scratch[i], &onlyLfs);
        if (onlyLfs && i == 0) {
            found.frontOld = stretch.size();
            found.frontNew = piece.size();
        }
        if (onlyLfs && i == regions.size()) {
            found.backOld = stretch.size();
            found.backNew = piece.size();
        }
        return piece;
    });
    const std::size_t before = pieces.size();
    withFinalCrLf(pieces);
    if (ends) {
        // A break added at the end stands after the last stretch: it ends
        // the contents no more.
        if (pieces.size() != before)
            found.backOld = found.backNew = 0;
        *ends = found;
    }
    return pieces;
}

bool bringToCrLfInPlace(std::string& bytes, std::span<SpliceRegion> regions)
{
    bytes.resize(plat::withoutEofMark(bytes).size());
    const std::size_t size = bytes.size();
    if (!plat::expandBareLfInPlace(bytes))
        return false;
    // Neither marker holds a line break, so each is where it was found
    // before, moved by the CRs put in front of it.
    if (bytes.size() != size) {
        for (SpliceRegion& region : regions) {
            region.span = findMarkers(bytes, region.startMarker, region.endMarker);
            if (!region.span.endFound)
                throw std::logic_error("bringToCrLfInPlace: the markers are gone");
        }
    }
    return true;
}

} // namespace sw
