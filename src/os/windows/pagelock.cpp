// The page held on Windows. Sharing is the system's own: the page is read
// through a handle that lets others only read, closed once it is read (it
// would keep us from opening the page for writing); taking it for replacing
// opens it for writing, again letting others only read, so no other program
// can write to it until its replacement is in place. A page too large to
// hold is not read whole but in pieces through the open handle, then through
// the one taken for replacing; its size and last write at the open must
// still be the same when it is taken (unchanged() says so). From then on
// it cannot change, so nothing is appended to it late. A page with more
// than one name is rewritten in place through that same handle (the engine
// asks links()), so that every name shows the new text.
#include "os/pagelock.h"

#include <algorithm>
#include <cstdint>

#include "os/windows/winpage.h"

namespace sw::plat {

namespace {

std::uint64_t fileSize(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

std::uint64_t writeTime(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
}

// The attributes a new file may be created with that the original's
// replacement should keep.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

int lastError() { return static_cast<int>(::GetLastError()); }

} // namespace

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


PageLock::PageLock() : m_impl(std::make_unique<Impl>()) {}

PageLock::~PageLock() = default;

// Windows has no open-beneath call for us: the scope is not asked, and a
// link is followed wherever it leads, as before.
int PageLock::open(const std::string& path, const PageScope&)
{
    Impl& d = *m_impl;
    close();
    d.path = path;
    d.target = path; // resolved when the page is taken for replacing
    d.size = 0;
    d.changed = false;
    if (path.empty())
        return ERROR_FILE_NOT_FOUND;
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastError();
    FileHandle reader(fromHandle(h));
    if (!isDiskFile(h))
        return ERROR_ACCESS_DENIED;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info))
        return lastError();
    d.size = static_cast<std::int64_t>(fileSize(info));
    d.writeTime = writeTime(info);
    d.volume = info.dwVolumeSerialNumber;
    d.fileIndex = fileIndexOf(info);
    d.links = info.nNumberOfLinks;
    d.reader = std::move(reader);
    return 0;
}

int PageLock::readAt(std::int64_t offset, std::size_t size, std::string& bytes) const
{
    const Impl& d = *m_impl;
    return plat::readAt(d.reader ? d.reader : d.held, offset, size, bytes);
}

bool PageLock::isOpen() const noexcept { return m_impl->reader || m_impl->held; }

int PageLock::read(std::string& bytes)
{
    Impl& d = *m_impl;
    if (!d.reader)
        return ERROR_INVALID_HANDLE;
    const HANDLE h = toHandle(d.reader);
    const std::size_t old = bytes.size();
    auto fail = [&](DWORD err) {
        bytes.resize(old);
        return static_cast<int>(err);
    };

    // Read what the size promises straight into place, then go on in
    // chunks in case the file is growing.
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h, &size))
        return fail(::GetLastError());
    const std::size_t want = size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) : 0;
    bytes.resize(old + want);
    std::size_t got = 0;
    while (got < want) {
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(want - got, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(h, bytes.data() + old + got, ask, &n, nullptr))
            return fail(::GetLastError());
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(old + got);
    if (got == want) {
        char chunk[64 * 1024];
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr))
                return fail(::GetLastError());
            if (n == 0)
                break;
            bytes.append(chunk, n);
        }
    }
    d.size = static_cast<std::int64_t>(bytes.size() - old);
    // The reader's handle lets others only read, so it is closed before the
    // page is opened for writing.
    if (!::CloseHandle(reinterpret_cast<HANDLE>(d.reader.release())))
        return lastError();
    return 0;
}

int PageLock::takeForReplace()
{
    Impl& d = *m_impl;
    d.reader.reset();
    d.held.reset();
    if (d.path.empty())
        return ERROR_FILE_NOT_FOUND;
    // Readable too: a page too large to hold is read again as it is written.
    HANDLE h = ::CreateFileA(d.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastError();
    FileHandle held(fromHandle(h));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info))
        return lastError();
    // Windows refuses to write a read-only file; Wine lets its root user do
    // it, so the rule is kept here too.
    if (!isDiskFile(h) || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        return ERROR_ACCESS_DENIED;
    // Another file put in the page's place since the open counts as a change.
    d.changed = static_cast<std::int64_t>(fileSize(info)) != d.size || writeTime(info) != d.writeTime ||
                info.dwVolumeSerialNumber != d.volume || fileIndexOf(info) != d.fileIndex;
    d.links = info.nNumberOfLinks;
    d.attributes = info.dwFileAttributes & kKeptAttributes;
    d.target = finalPath(h, d.path);
    const std::size_t slash = d.target.find_last_of("\\/");
    d.folderPath = slash == std::string::npos ? std::string() : d.target.substr(0, slash + 1);
    d.held = std::move(held);
    return 0;
}

bool PageLock::unchanged() const { return !m_impl->changed; }

PageLock::Change PageLock::changeSinceRead(std::int64_t&, std::int64_t&) const { return Change::None; }

WriteResult PageLock::openForWriting(FileHandle& out) const
{
    // The handle taken for replacing is the file that was read, open for
    // writing with nobody else writing: opening the page again would fail
    // against our own sharing.
    const Impl& d = *m_impl;
    if (!d.held)
        return WriteResult::failed(ERROR_INVALID_HANDLE);
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, toHandle(d.held), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return WriteResult::failed(lastError());
    out.reset(fromHandle(copy));
    return {};
}

void PageLock::close() noexcept
{
    m_impl->reader.reset();
    m_impl->held.reset();
}

const std::string& PageLock::target() const noexcept { return m_impl->target; }
const std::string& PageLock::folder() const noexcept { return m_impl->folderPath; }
std::int64_t PageLock::sizeRead() const noexcept { return m_impl->size; }
std::uint64_t PageLock::links() const noexcept { return m_impl->links; }
std::uint64_t PageLock::device() const noexcept { return m_impl->volume; }
const FileHandle& PageLock::handle() const noexcept { return m_impl->held; }

} // namespace sw::plat
