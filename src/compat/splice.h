// The marker splice over bytes, apart from any file: where the markers are in
// a page, and the page's new contents as pieces around the insert texts (one
// for each block whose markers the page holds).
//
// A page keeps its line ends, or has them all made CR LF. Kept, the markers
// are looked for in the bytes as they are and every byte outside the
// replaced regions stays. Made CR LF:
// the markers are looked for in the page's source text, its lines joined by
// CR LF (the line rules of textlines.h, which is why this unit sits here and
// not in core). The new contents are the source text up to the start
// marker's end, the insert text, the source text from the end marker on (and
// so on for each region), and a final CR LF.
//
// Making the source text costs a copy of every page. When neither marker
// holds a line break, an occurrence in the source text is one in the page's
// bytes, so the bytes are searched as they are and only the parts kept
// are brought to CR LF: without a copy when they are CR LF already, where
// they lie when the page holds bare LFs only. The pieces point into the
// page's bytes (or its source text), the insert text and scratch buffers;
// nothing here owns a page.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// One block's place in a page: the span its markers enclose (both found),
// the markers, and the text that goes in their place.
struct SpliceRegion {
    MarkerSpan span;
    std::string_view startMarker, endMarker;
    std::string_view insert;
};

// Puts the regions in the order they lie in the page. False when two of them
// overlap (one block's markers inside another's): no order of replacing them
// would keep both blocks' markers.
bool inPageOrder(std::vector<SpliceRegion>& regions);

// A page's new contents, in order: the text between the regions and the
// insert texts, then the final break where one is added.
using SplicePieces = std::vector<std::string_view>;

// Whether `bytes` are exactly the pieces, one after the other.
bool spelledBy(std::span<const std::string_view> pieces, std::string_view bytes) noexcept;
std::string joined(std::span<const std::string_view> pieces);

// Whether a page that keeps its line ends would keep its bytes: each region
// (found in `bytes`) encloses its insert text already. Only the regions are
// compared; every other byte stays by definition.
bool holdsInserts(std::string_view bytes, std::span<const SpliceRegion> regions) noexcept;

// The line break that inserted lines end with when a page keeps its line
// ends: the page's first line break, CR LF or LF; CR LF when it has none.
std::string_view firstLineBreak(std::string_view bytes) noexcept;

// The pieces of a page whose bytes stay as they are around the regions
// (found in the bytes): no break converted, none added.
SplicePieces piecesKeepingBytes(std::string_view bytes, std::span<const SpliceRegion> regions);

// The pieces of a page searched in its source text (the regions found
// there), with a final CR LF.
SplicePieces piecesOfSource(std::string_view source, std::span<const SpliceRegion> regions);

// The stretches at the two ends of a page's new contents that are its old
// bytes with their LFs made CR LF and nothing else (they held no CR):
// {old bytes, new bytes} at each end, none where no such stretch ends them.
struct LfOnlyEnds {
    std::size_t frontOld = 0, frontNew = 0;
    std::size_t backOld = 0, backNew = 0;
};

// The pieces of a page searched in its bytes without their end-of-file mark
// (the regions found there). The text between the regions is brought to
// CR LF, each stretch in a scratch buffer of its own unless every break of
// it is CR LF already; `scratch` keeps them (one per stretch). `ends`, when
// given, gets the stretches at the ends that only had LFs made CR LF.
SplicePieces piecesOfBytes(std::string_view bytes, std::span<const SpliceRegion> regions,
                           std::vector<std::string>& scratch, LfOnlyEnds* ends = nullptr);

// The same for bytes whose every line break is CR LF: nothing to convert.
SplicePieces piecesOfCrLfBytes(std::string_view bytes, std::span<const SpliceRegion> regions);

// Drops the page's end-of-file mark and, when its breaks are all bare LFs,
// makes them CR LF where they lie; the regions (found in the bytes before)
// are moved with the bytes. True when every break of the page is CR LF now,
// false when the page holds a CR and is left as it was (but for the mark).
// The regions' markers hold no line break.
bool bringToCrLfInPlace(std::string& bytes, std::span<SpliceRegion> regions);

} // namespace sw
