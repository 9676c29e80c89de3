// Text files on Windows: reading with read sharing only, and replacing a
// file's contents through a temporary file in the same folder that is moved
// over the original once it is fully on disk.
//
// Sharing is the system's own: a file we read may only be read by others,
// and a file someone holds open for writing cannot be opened, by us or by
// them. The error codes are the system's, which are also the codes of the
// input/output error.
#include "os/textfile.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "os/faultpoint.h"
#include "os/oserror.h"

namespace sw::plat {


namespace {

// True (with the last error set) when a test has armed a failure at `point`.
bool failsHere(FaultPoint point)
{
    int err = 0;
    if (!faultAt(point, err))
        return false;
    ::SetLastError(static_cast<DWORD>(err));
    return true;
}

// ---- helpers ---------------------------------------------------------------

HANDLE toHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t fromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

void closeQuietly(HANDLE h)
{
    if (h != INVALID_HANDLE_VALUE)
        ::CloseHandle(h);
}

// Only files on a disk: a device name such as "CON" would wait for input,
// and moving a file over a device is meaningless.
bool isDiskFile(HANDLE h) { return ::GetFileType(h) == FILE_TYPE_DISK; }

// The path of the file behind the handle, links resolved, so that the new
// contents land in a link's target and the temporary file is made beside it.
// The system gives it as "\\?\C:\..." or "\\?\UNC\server\..."; the
// plain form is kept, as the 8-bit calls count its length against MAX_PATH.
// Falls back to the path as given when the system cannot tell.
std::string finalPath(HANDLE h, const std::string& given)
{
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleA(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return given;
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length + 1); // too small: length is the size needed
    }
    if (buffer.starts_with("\\\\?\\UNC\\")) {
        std::string unc(1, '\\'); // "\\?\UNC\server" becomes "\\server"
        unc.append(buffer, 7);
        return unc;
    }
    if (buffer.starts_with("\\\\?\\") && buffer.size() >= 7 && buffer[5] == ':')
        return buffer.substr(4);
    return buffer;
}

} // namespace

// ---- TextReader ------------------------------------------------------------

TextReader::~TextReader() { closeQuietly(toHandle(m_handle)); }

bool TextReader::open(const std::string& path)
{
    closeQuietly(toHandle(m_handle));
    m_handle = fromHandle(INVALID_HANDLE_VALUE);
    m_osError = 0;
    if (path.empty()) {
        m_osError = ERROR_FILE_NOT_FOUND;
        return false;
    }
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_osError = static_cast<int>(::GetLastError());
        return false;
    }
    if (!isDiskFile(h)) {
        ::CloseHandle(h);
        m_osError = ERROR_ACCESS_DENIED;
        return false;
    }
    m_handle = fromHandle(h);
    return true;
}

void TextReader::readAll(std::string& bytes)
{
    constexpr int kFileNotOpen = 103;
    const HANDLE h = toHandle(m_handle);
    if (h == INVALID_HANDLE_VALUE)
        throw EInOutError(kFileNotOpen);

    const std::size_t old = bytes.size();
    auto fail = [&](DWORD err) {
        bytes.resize(old);
        throw ioErrorFromOs(static_cast<int>(err));
    };

    // Read what the size promises straight into place, then go on in
    // chunks in case the file is growing.
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h, &size))
        fail(::GetLastError());
    const std::size_t want = size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) : 0;
    bytes.resize(old + want);
    std::size_t got = 0;
    while (got < want) {
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(want - got, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(h, bytes.data() + old + got, ask, &n, nullptr))
            fail(::GetLastError());
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(old + got);
    if (got < want)
        return; // the file shrank while we read it: its end is reached

    char chunk[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr))
            fail(::GetLastError());
        if (n == 0)
            break;
        bytes.append(chunk, n);
    }
}

void TextReader::close()
{
    const HANDLE h = toHandle(m_handle);
    if (h == INVALID_HANDLE_VALUE)
        return;
    m_handle = fromHandle(INVALID_HANDLE_VALUE);
    if (!::CloseHandle(h))
        throw ioErrorFromOs(static_cast<int>(::GetLastError()));
}

std::string readFileBytes(const std::string& path)
{
    TextReader reader;
    if (!reader.open(path))
        throw ioErrorFromOs(reader.osError());
    std::string bytes;
    reader.readAll(bytes);
    reader.close();
    return bytes;
}

std::string readInsertFile(const std::string& path, std::size_t limit)
{
    std::string bytes = readFileBytes(path);
    if (bytes.size() > limit)
        throw AppError("The insert file is larger than " + std::to_string(limit >> 20) + " MiB: " + path +
                       ". Nothing done");
    return bytes;
}

// ---- SafeReplace -----------------------------------------------------------

namespace {

// The attributes a new file may be created with that the original's
// replacement should keep.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::atomic<unsigned> g_tempCounter{0};

} // namespace

struct SafeReplace::Impl {
    HANDLE held = INVALID_HANDLE_VALUE; // the target, open for writing, others may only read
    int osError = 0;
    std::string target; // the real file, links resolved
    DWORD attributes = 0;
    std::vector<std::string_view> pieces;
    std::string tempPath; // set while a temporary file exists
    bool committed = false;

    void release()
    {
        if (!tempPath.empty()) {
            ::DeleteFileA(tempPath.c_str());
            tempPath.clear();
        }
        closeQuietly(held);
        held = INVALID_HANDLE_VALUE;
        pieces.clear();
        committed = false;
    }

    [[noreturn]] void fail(DWORD err, HANDLE temp)
    {
        closeQuietly(temp);
        if (!tempPath.empty()) {
            ::DeleteFileA(tempPath.c_str());
            tempPath.clear();
        }
        throw WriteFailed(osErrorText(static_cast<int>(err)));
    }

    HANDLE createTemp();
    void writeAll(HANDLE temp);
};

SafeReplace::SafeReplace() : m_impl(std::make_unique<Impl>()) {}

SafeReplace::~SafeReplace() { m_impl->release(); }

int SafeReplace::osError() const noexcept { return m_impl->osError; }

bool SafeReplace::open(const std::string& path)
{
    Impl& d = *m_impl;
    d.release();
    d.osError = 0;
    if (path.empty()) {
        d.osError = ERROR_FILE_NOT_FOUND;
        return false;
    }
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        d.osError = static_cast<int>(::GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        d.osError = static_cast<int>(::GetLastError());
        ::CloseHandle(h);
        return false;
    }
    // Windows refuses to write a read-only file; Wine lets its root user do
    // it, so the rule is kept here too.
    if (!isDiskFile(h) || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        d.osError = ERROR_ACCESS_DENIED;
        ::CloseHandle(h);
        return false;
    }
    d.attributes = info.dwFileAttributes & kKeptAttributes;
    d.target = finalPath(h, path);
    d.held = h;
    return true;
}

void SafeReplace::write(std::string_view bytes)
{
    if (!bytes.empty())
        m_impl->pieces.push_back(bytes);
}

HANDLE SafeReplace::Impl::createTemp()
{
    // A name that starts with '.' and does not end like a page, so that no
    // mask of a run takes it for one; cut so that it stays within the file
    // system's name limit and the whole path within MAX_PATH, which the
    // 8-bit calls keep to even where the page's own path just fits.
    constexpr std::size_t kSuffix = 14; // "." and ".swtmp-XXXXXX"
    const std::size_t slash = target.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::size_t maxBase = 255 - kSuffix;
    if (folder.size() + kSuffix < MAX_PATH - 1)
        maxBase = std::min(maxBase, MAX_PATH - 1 - kSuffix - folder.size());
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1, maxBase);

    const DWORD attrs = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        const unsigned unique = (::GetCurrentProcessId() * 2654435761u) ^ (::GetTickCount() << 8) ^ g_tempCounter++;
        std::snprintf(suffix, sizeof suffix, "%06x", unique & 0xFFFFFFu);
        std::string name = folder + "." + base + ".swtmp-" + suffix;
        if (failsHere(FaultPoint::CreateTemp))
            return INVALID_HANDLE_VALUE;
        HANDLE h = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attrs, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            tempPath = std::move(name);
            return h;
        }
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    ::SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

void SafeReplace::Impl::writeAll(HANDLE temp)
{
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            std::size_t ask = std::min<std::size_t>(piece.size(), 1u << 30);
            if (writeLimit() > 0)
                ask = std::min(ask, writeLimit()); // a short write, as a test asks
            DWORD n = 0;
            if (failsHere(FaultPoint::Write) ||
                !::WriteFile(temp, piece.data(), static_cast<DWORD>(ask), &n, nullptr))
                fail(::GetLastError(), temp);
            if (n == 0)
                fail(ERROR_WRITE_FAULT, temp); // no progress on a disk file: give up rather than spin
            piece.remove_prefix(n);
        }
    }
}

void SafeReplace::commit()
{
    Impl& d = *m_impl;
    if (d.held == INVALID_HANDLE_VALUE)
        throw std::logic_error("SafeReplace::commit without a successful open");
    if (d.committed)
        throw std::logic_error("SafeReplace::commit called twice");

    HANDLE temp = d.createTemp();
    if (temp == INVALID_HANDLE_VALUE)
        d.fail(::GetLastError(), INVALID_HANDLE_VALUE);

    d.writeAll(temp);

    if (failsHere(FaultPoint::Sync) || !::FlushFileBuffers(temp))
        d.fail(::GetLastError(), temp);
    if (failsHere(FaultPoint::Close))
        d.fail(::GetLastError(), temp);
    if (!::CloseHandle(temp))
        d.fail(::GetLastError(), INVALID_HANDLE_VALUE); // the handle is gone even when closing fails

    // Our own handle shares no delete access, so it would block the move.
    ::CloseHandle(d.held);
    d.held = INVALID_HANDLE_VALUE;
    if (failsHere(FaultPoint::Rename) ||
        !::MoveFileExA(d.tempPath.c_str(), d.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        d.fail(::GetLastError(), INVALID_HANDLE_VALUE);

    d.tempPath.clear();
    d.pieces.clear();
    d.committed = true;
}

} // namespace sw::plat
