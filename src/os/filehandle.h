// An open file and the few things the replacement of a page does with one:
// write pieces, make them durable, copy a file into another, cut it to a
// size, read a stretch of it.
//
// Error handling: each returns 0 or the system's error (errno, or
// GetLastError on Windows), for the caller to turn into a WriteResult; a
// failed write may have written part of the pieces.
//
// The writes and syncs pass the fault points (os/faultpoint.h), so that the
// tests can make them fail like a full or failing disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "os/faultpoint.h"

namespace sw::plat {

// A descriptor on POSIX, a HANDLE on Windows; closed when it goes.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(std::intptr_t handle) : m_handle(handle) {}
    ~FileHandle() { reset(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept : m_handle(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }

    std::intptr_t get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != kNone; }
    void reset(std::intptr_t handle = kNone) noexcept;
    std::intptr_t release() noexcept
    {
        const std::intptr_t handle = m_handle;
        m_handle = kNone;
        return handle;
    }

    static constexpr std::intptr_t kNone = -1; // also INVALID_HANDLE_VALUE

private:
    std::intptr_t m_handle = kNone;
};

// Writes the pieces in order: at `offset`, or where the file stands (at its
// end when it was opened to append) when `offset` is negative. Each write
// asks `point` whether to fail.
[[nodiscard]] int writePieces(const FileHandle& file, std::span<const std::string_view> pieces,
                              std::int64_t offset = -1, FaultPoint point = FaultPoint::Write);

// Creates a file that must not exist yet, for writing at its end (readable
// by its owner only on POSIX); it may be removed while it is open.
[[nodiscard]] int createNewFile(const std::string& path, FileHandle& file);

// Makes the file's data durable.
[[nodiscard]] int syncData(const FileHandle& file);
// The same, past the fault points: for putting a page back after a failed
// rewrite, which the tests make fail at the sync.
[[nodiscard]] int syncDataPastFaults(const FileHandle& file);

// Copies every byte of `from` over `to`, both from their starts.
[[nodiscard]] int copyContents(const FileHandle& from, const FileHandle& to);

// Cuts (or extends) the file to `size` bytes.
[[nodiscard]] int truncateTo(const FileHandle& file, std::int64_t size);

// Reads exactly `size` bytes from `offset` into `bytes` (replacing them);
// a file that ends before is an error.
[[nodiscard]] int readAt(const FileHandle& file, std::int64_t offset, std::size_t size, std::string& bytes);

// The file's capabilities (security.capability on Linux), which any write
// to the file clears: `value` is left empty when it has none, or where the
// system has no such thing.
[[nodiscard]] int readCapability(const FileHandle& file, std::string& value);
// Sets them (again); nothing to do for an empty `value`.
[[nodiscard]] int writeCapability(const FileHandle& file, const std::string& value);

} // namespace sw::plat
