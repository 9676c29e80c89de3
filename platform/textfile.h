// Text files: reading with the sharing rule, the line rules over a byte
// buffer, and replacing a file's contents without ever leaving it half
// written.
//
// Sharing: a file open for reading lets others only read it, and a file held
// open for writing by someone else cannot be opened. On POSIX this is an
// advisory flock taken without waiting (shared to read, exclusive to write).
//
// Line rules: a line ends at LF, at CR LF, or at a lone CR; the break is not
// part of the line. A 0x1A byte is ordinary, except as the very last byte of
// the file, where it is the old end-of-file mark and is dropped. Every other
// byte, NUL included, passes through unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

namespace sw::plat {

// A file opened for reading. Open failures are reported by the result of
// open(); everything that fails after a successful open throws EInOutError.
class TextReader {
public:
    TextReader() = default;
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // False when the file cannot be opened: missing, a folder, held for
    // writing elsewhere, no access. osError() then holds the reason.
    bool open(const std::string& path);
    int osError() const noexcept { return m_osError; }

    // Appends every remaining byte of the file to `bytes`.
    void readAll(std::string& bytes);

    // Closes the file; throws EInOutError when closing fails.
    void close();

private:
    std::intptr_t m_handle = -1; // a descriptor on POSIX, a HANDLE on Windows
    std::int64_t m_size = -1;    // the size seen at opening, when known
    int m_osError = 0;
};

// Opens, reads and closes in one call, throwing EInOutError for every failure
// (also the open). Used for the insert file.
std::string readFileBytes(const std::string& path);

// Reads the insert file whole: a regular file once it has been quiet for a
// moment and unchanged while it was read (an editor saving it in place must
// not hand us half a menu), a pipe or a FIFO to its end. Throws EInOutError
// as readFileBytes does, and AppError when it holds more than `limit` bytes.
std::string readInsertFile(const std::string& path, std::size_t limit);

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

// The first occurrence of `pattern` in `text` at or after `from`; npos when
// there is none or the pattern is empty.
std::size_t findBytes(std::string_view text, std::string_view pattern, std::size_t from = 0);

// The bytes with every line break written as CR LF, nothing dropped: the
// bytes themselves when every break is CR LF already (no copy), otherwise a
// converted copy held in `scratch`.
std::string_view asCrLf(std::string_view bytes, std::string& scratch);

// Thrown by SafeReplace::commit: the reason, e.g. "No space left on device".
class WriteFailed : public AppError {
public:
    explicit WriteFailed(const std::string& reason) : AppError(reason) {}
};

// Replaces a file's contents: the new bytes go to a temporary file in the
// same folder, which is flushed and then renamed over the original, keeping
// the original's permission bits. A symbolic link is written through to its
// target. Until commit() succeeds, the original is untouched; a temporary
// file that was not committed is removed by the destructor.
class SafeReplace {
public:
    SafeReplace();
    ~SafeReplace();
    SafeReplace(const SafeReplace&) = delete;
    SafeReplace& operator=(const SafeReplace&) = delete;

    // Whether the file can be opened for writing now (not locked elsewhere,
    // writable). Holds the write lock until the object ends.
    bool open(const std::string& path);
    int osError() const noexcept;

    // Queues bytes; they must stay valid until commit() returns.
    void write(std::string_view bytes);

    // Writes the queued bytes, flushes and renames. Throws WriteFailed with
    // the system's reason; the original is then intact and no temporary
    // file remains.
    void commit();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace sw::plat
