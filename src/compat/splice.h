// The marker splice over bytes, apart from any file: where the markers are in
// a page, and the page's new contents as pieces around the insert text.
//
// The markers are looked for in the page's source text, its lines joined by
// CR LF (the line rules of textlines.h, which is why this unit sits here and
// not in core). The new contents are the source text up to the start
// marker's end, the insert text, the source text from the end marker on, and
// a final CR LF.
//
// Making the source text costs a copy of every page. When neither marker
// holds a line break, an occurrence in the source text is one in the page's
// bytes, so the bytes are searched as they are and only the two parts kept
// are brought to CR LF: without a copy when they are CR LF already, where
// they lie when the page holds bare LFs only. The pieces point into the
// page's bytes (or its source text), the insert text and scratch buffers;
// nothing here owns a page.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace sw {

// Where the insert text goes in a text: [headEnd, tailStart) is replaced.
struct MarkerSpan {
    bool startFound = false;
    bool endFound = false;
    std::size_t headEnd = 0;   // one past the start marker's last byte
    std::size_t tailStart = 0; // the end marker's first byte
};

// The first start marker, then the first end marker that begins at or after
// the start marker's end. Empty markers are never found.
MarkerSpan findMarkers(std::string_view text, std::string_view startMarker, std::string_view endMarker);

// findMarkers over a text that comes in pieces, for a page too large to
// hold: only the last marker's length of the text is kept between pieces.
// The span is the one findMarkers gives for the whole text.
class MarkerScan {
public:
    MarkerScan(std::string_view startMarker, std::string_view endMarker);
    // The next piece of the text; true once both markers are found, when
    // no further piece can change the span.
    bool feed(std::string_view piece);
    const MarkerSpan& span() const noexcept { return m_span; }

private:
    std::string_view m_start, m_end;
    MarkerSpan m_span;
    std::string m_window;       // the end of the text so far that a marker may still begin in
    std::size_t m_windowAt = 0; // where m_window begins in the text
};

// Whether the markers may be looked for in a page's bytes as they are: true
// when neither holds a CR or an LF.
bool markersFitBytes(std::string_view startMarker, std::string_view endMarker);

// A page's new contents, in order.
struct SplicePieces {
    std::string_view head, insert, tail, finalBreak;

    std::array<std::string_view, 4> inOrder() const noexcept { return {head, insert, tail, finalBreak}; }
};

// Whether `bytes` are exactly the pieces, one after the other.
bool spelledBy(std::span<const std::string_view> pieces, std::string_view bytes) noexcept;
std::string joined(std::span<const std::string_view> pieces);

// The pieces of a page searched in its source text (`span` found there).
SplicePieces piecesOfSource(std::string_view source, const MarkerSpan& span, std::string_view insert);

// The pieces of a page searched in its bytes without their end-of-file mark
// (`span` found there). Head and tail are brought to CR LF, each in its
// scratch buffer unless every break of it is CR LF already.
SplicePieces piecesOfBytes(std::string_view bytes, const MarkerSpan& span, std::string_view insert,
                           std::string& headScratch, std::string& tailScratch);

// The same for bytes whose every line break is CR LF: nothing to convert.
SplicePieces piecesOfCrLfBytes(std::string_view bytes, const MarkerSpan& span, std::string_view insert);

// Drops the page's end-of-file mark and, when its breaks are all bare LFs,
// makes them CR LF where they lie; `span` (found in the bytes before) is
// moved with the bytes. True when every break of the page is CR LF now,
// false when the page holds a CR and is left as it was (but for the mark).
// The markers are those `span` was found with, and hold no line break.
bool bringToCrLfInPlace(std::string& bytes, MarkerSpan& span, std::string_view startMarker,
                        std::string_view endMarker);

} // namespace sw
