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

std::string joined(std::span<const std::string_view> pieces)
{
    std::string out;
    out.reserve(totalSize(pieces));
    for (std::string_view piece : pieces)
        out.append(piece);
    return out;
}

SplicePieces piecesOfSource(std::string_view source, const MarkerSpan& span, std::string_view insert)
{
    // The source text dropped the page's last break; the new contents end
    // with one whatever the page did.
    return {source.substr(0, span.headEnd), insert, source.substr(span.tailStart), "\r\n"};
}

namespace {

// The bytes keep the page's last break, which the source text would have
// dropped and the new contents add again: the same as keeping it.
SplicePieces aroundInsert(std::string_view head, std::string_view insert, std::string_view tail)
{
    return {head, insert, tail, tail.ends_with("\r\n") ? "" : "\r\n"};
}

} // namespace

SplicePieces piecesOfCrLfBytes(std::string_view bytes, const MarkerSpan& span, std::string_view insert)
{
    return aroundInsert(bytes.substr(0, span.headEnd), insert, bytes.substr(span.tailStart));
}

SplicePieces piecesOfBytes(std::string_view bytes, const MarkerSpan& span, std::string_view insert,
                           std::string& headScratch, std::string& tailScratch)
{
    // The head ends with the start marker and the tail begins with the end
    // marker, so no break is cut in two between them.
    return aroundInsert(plat::asCrLf(bytes.substr(0, span.headEnd), headScratch), insert,
                        plat::asCrLf(bytes.substr(span.tailStart), tailScratch));
}

bool bringToCrLfInPlace(std::string& bytes, MarkerSpan& span, std::string_view startMarker,
                        std::string_view endMarker)
{
    bytes.resize(plat::withoutEofMark(bytes).size());
    const std::size_t size = bytes.size();
    if (!plat::expandBareLfInPlace(bytes))
        return false;
    // Neither marker holds a line break, so each is where it was found
    // before, moved by the CRs put in front of it.
    if (bytes.size() != size)
        span = findMarkers(bytes, startMarker, endMarker);
    if (!span.endFound)
        throw std::logic_error("bringToCrLfInPlace: the markers are gone");
    return true;
}

} // namespace sw
