// The line rules of the original platform's text files, over a byte buffer:
// a line ends at LF, at CR LF, or at a lone CR; the break is not part of the
// line. A 0x1A byte is ordinary, except as the very last byte of the file,
// where it is the old end-of-file mark and is dropped. Every other byte, NUL
// included, passes through unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace sw::plat {

// Reads lines one at a time over a byte buffer, by the line rules above.
class LineReader {
public:
    explicit LineReader(std::string_view bytes);
    // The next line, without its break. Only valid while the buffer lives.
    std::string_view readLine();
    // True when no byte is left.
    bool eof() const noexcept;

private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
};

// The file's lines joined by CR LF: a break at the very end is dropped, so an
// empty file and a file of one empty line both give an empty text.
void appendSourceText(std::string_view bytes, std::string& out);

// The file's lines, each followed by CR LF: an empty file gives nothing.
void appendInsertText(std::string_view bytes, std::string& out);

// The bytes without a final 0x1A end-of-file mark.
std::string_view withoutEofMark(std::string_view bytes);

// Writes every LF of `bytes` as CR LF in place, when the bytes hold no CR
// at all (then every break is a bare LF); returns false, changing nothing,
// when they do hold one.
bool expandBareLfInPlace(std::string& bytes);

// The last `c` among the `size` bytes at `from`; nullptr when there is none.
const char* lastByte(const char* from, std::size_t size, char c);

// The first occurrence of `pattern` in `text` at or after `from`; npos when
// there is none or the pattern is empty.
std::size_t findBytes(std::string_view text, std::string_view pattern, std::size_t from = 0);

// The bytes with every line break written as CR LF, nothing dropped: the
// bytes themselves when every break is CR LF already (no copy), otherwise a
// converted copy held in `scratch`. `onlyLfs`, when given, is set to whether
// the copy is the bytes with their LFs made CR LF and nothing else (they
// held no CR).
std::string_view asCrLf(std::string_view bytes, std::string& scratch, bool* onlyLfs = nullptr);

// How far from their starts `old` and `now` agree when each LF of `old`
// stands as CR LF in `now`, as {old bytes, new bytes}: whole lines, and the
// last line's bytes as well when only its LF did not become CR LF. Every CR
// LF in the new bytes counted stands for an LF of the old ones, so the old
// bytes come back exactly from the new ones.
std::pair<std::size_t, std::size_t> lfAsCrLfFront(std::string_view old, std::string_view now);
// The same from their ends: whole lines with the LF before each, and the
// first line's bytes as well when only the LF before it did not become CR LF.
std::pair<std::size_t, std::size_t> lfAsCrLfBack(std::string_view old, std::string_view now);

// How many of a file's last bytes are not part of its source text (0 to 3):
// the end-of-file mark and the one line break at the very end. `lastBytes`
// are the file's last three bytes, or all of a shorter file.
std::size_t sourceTextTrim(std::string_view lastBytes);

// The source text of a file too large to hold, made chunk by chunk: feed it
// the file's bytes up to its source text's end (without the bytes
// sourceTextTrim counts), in pieces of any size, then call finish(). The
// output is every break written as CR LF, as appendSourceText makes it; a
// CR at the end of a piece waits for the next to tell CR LF from a lone CR.
class SourceTextStream {
public:
    void feed(std::string_view bytes, std::string& out);
    void finish(std::string& out);

private:
    bool m_pendingCr = false;
};

namespace testing {
// Whether the conversions above take their AVX-512 paths, where the
// processor has them (they do by default); returns whether they now do.
bool useWideVectors(bool on);
} // namespace testing

} // namespace sw::plat
