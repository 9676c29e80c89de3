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

#include "compat/textlines.h"
#include "core/errors.h"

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
