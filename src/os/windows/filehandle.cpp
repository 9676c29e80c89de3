// The replacement's file operations on Windows.
#include "os/filehandle.h"

#include <windows.h>

#include <algorithm>

#include "os/faultpoint.h"
#include "os/windows/winpage.h"

namespace sw::plat {

namespace {

// Splits a file offset into the two 32-bit halves the system wants: 0x100000005 gives Offset 5 and
// OffsetHigh 1.
OVERLAPPED at(std::int64_t offset)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

} // namespace

// Takes ownership of the new handle after closing the one held before.
void FileHandle::reset(std::intptr_t handle) noexcept
{
    if (m_handle != kNone)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = handle;
}

int writePieces(const FileHandle& file, std::span<const std::string_view> pieces, std::int64_t offset,
                FaultPoint point)
{
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            std::size_t ask = std::min<std::size_t>(piece.size(), 1u << 30);
            if (writeLimit() > 0)
                ask = std::min(ask, writeLimit()); // a short write, as a test asks
            DWORD n = 0;
            if (int fault = 0; faultAt(point, fault))
                return fault;
            OVERLAPPED where = at(offset);
            if (!::WriteFile(toHandle(file), piece.data(), static_cast<DWORD>(ask), &n, offset >= 0 ? &where : nullptr))
                return static_cast<int>(::GetLastError());
            if (n == 0)
                return ERROR_WRITE_FAULT; // no progress on a disk file: give up rather than spin
            piece.remove_prefix(n);
            if (offset >= 0)
                offset += n;
        }
    }
    return 0;
}

int createNewFile(const std::string& path, FileHandle& file)
{
    // Deleting it while it is open is allowed, so a later run may drop it.
    // Only this handle writes, so writing where it stands is at the end.
    const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW fails when the name is already taken, and the caller's handle is then left as it
    // was.
    if (h == INVALID_HANDLE_VALUE)
        return static_cast<int>(::GetLastError());
    file.reset(reinterpret_cast<std::intptr_t>(h));
    return 0;
}

int syncData(const FileHandle& file)
{
    if (int fault = 0; faultAt(FaultPoint::Sync, fault))
        return fault;
    return syncDataPastFaults(file);
}

int syncDataPastFaults(const FileHandle& file)
{
    return ::FlushFileBuffers(toHandle(file)) ? 0 : static_cast<int>(::GetLastError());
}

// Copies from offset 0 to the same offsets in the target. The target is not shortened, so a longer
// one keeps its tail.
int copyContents(const FileHandle& from, const FileHandle& to)
{
    char buffer[64 * 1024];
    std::int64_t offset = 0;
    for (;;) {
        DWORD n = 0;
        OVERLAPPED where = at(offset);
        if (!::ReadFile(toHandle(from), buffer, sizeof buffer, &n, &where)) {
            const DWORD err = ::GetLastError();
            // A read with an explicit offset at the end of the file fails with this code instead
            // of giving zero bytes; both mean the copy is complete.
            return err == ERROR_HANDLE_EOF ? 0 : static_cast<int>(err);
        }
        if (n == 0)
            return 0;
        const std::string_view piece(buffer, n);
        if (const int err = writePieces(to, std::span(&piece, 1), offset))
            return err;
        offset += n;
    }
}

// SetEndOfFile cuts or extends at the file pointer, so the pointer must be moved first. It stays
// there afterwards.
int truncateTo(const FileHandle& file, std::int64_t size)
{
    LARGE_INTEGER where{};
    where.QuadPart = size;
    if (!::SetFilePointerEx(toHandle(file), where, nullptr, FILE_BEGIN) || !::SetEndOfFile(toHandle(file)))
        return static_cast<int>(::GetLastError());
    return 0;
}

// Succeeds only with all the bytes asked for; a file that ends sooner gives ERROR_HANDLE_EOF. On
// an error the string keeps its full size, with zeros where nothing was read.
int readAt(const FileHandle& file, std::int64_t offset, std::size_t size, std::string& bytes)
{
    bytes.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        DWORD n = 0;
        OVERLAPPED where = at(offset + static_cast<std::int64_t>(got));
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        if (!::ReadFile(toHandle(file), bytes.data() + got, ask, &n, &where))
            return static_cast<int>(::GetLastError());
        if (n == 0)
            return ERROR_HANDLE_EOF;
        got += n;
    }
    return 0;
}

// Windows files carry no capabilities.
int readCapability(const FileHandle&, std::string& value)
{
    value.clear();
    return 0;
}

// Reports success without storing anything.
int writeCapability(const FileHandle&, const std::string&) { return 0; }

} // namespace sw::plat
