// The file that becomes a page, on Windows: a hidden ".NAME.swtmp-XXXXXX"
// beside the page with the page's attributes, shared with nobody, moved
// over the page with write-through once it is on disk and closed.
//
// Windows has no nameless files, so the copy of a page rewritten in place
// is made under such a temporary name too (a crash leaves a plain temporary
// file, which the next run removes) and moved to its lasting
// ".NAME.swold-XXXXXX" name only once it is complete and flushed: a file by
// that name is always whole. It is shared with nobody, so that another
// run's recovery finds it in use, and opened again so after the move.
#include "os/tempfile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "os/faultpoint.h"
#include "os/oldcopy.h"
#include "os/tempname.h"
#include "os/windows/winpage.h"

namespace sw::plat {

namespace {

std::atomic<unsigned> g_tempCounter{0};

// True (with the last error set) when the call at `point` is to fail.
bool failsHere(FaultPoint point)
{
    int err = 0;
    if (!faultAt(point, err))
        return false;
    ::SetLastError(static_cast<DWORD>(err));
    return true;
}

WriteResult lastFailure() { return WriteResult::failed(static_cast<int>(::GetLastError())); }

// A name that starts with '.' and does not end like a page, so that no mask
// of a run takes it for one, cut to fit (leftoverBaseLimit).
std::string leftoverName(const PageLock::Impl& page, std::string_view tag)
{
    const std::string& folder = page.folderPath;
    const std::string base = page.target.substr(folder.size(), leftoverBaseLimit(folder));
    char suffix[16];
    const unsigned unique = (::GetCurrentProcessId() * 2654435761u) ^ (::GetTickCount() << 8) ^ g_tempCounter++;
    std::snprintf(suffix, sizeof suffix, "%06x", unique & 0xFFFFFFu);
    return folder + "." + base + std::string(tag) + suffix;
}

// A new file beside the page named ".NAME" + tag + "XXXXXX", shared with
// nobody; `name` is set once it exists.
WriteResult createNamed(const PageLock::Impl& page, std::string_view tag, DWORD access, DWORD attributes,
                        FileHandle& file, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = leftoverName(page, tag);
        if (failsHere(FaultPoint::CreateTemp))
            return lastFailure();
        HANDLE h = ::CreateFileA(candidate.c_str(), access, 0, nullptr, CREATE_NEW, attributes, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            file.reset(fromHandle(h));
            name = std::move(candidate);
            return {};
        }
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            return WriteResult::failed(static_cast<int>(err));
    }
    return WriteResult::failed(ERROR_FILE_EXISTS);
}

} // namespace

void TempFile::discard() noexcept
{
    // Closed first: a file open without sharing cannot be deleted.
    m_file.reset();
    (void)remove();
}

int TempFile::remove() noexcept
{
    // Closed first, as in discard(): nothing reads the file once its name
    // goes.
    m_file.reset();
    if (m_name.empty())
        return 0;
    const bool removed = ::DeleteFileA(m_name.c_str());
    m_name.clear();
    return removed ? 0 : static_cast<int>(::GetLastError());
}

WriteResult TempFile::createFor(const PageLock& pageLock)
{
    discard();
    const PageLock::Impl& page = pageLock.impl();
    const DWORD attrs = page.attributes ? page.attributes : FILE_ATTRIBUTE_NORMAL;
    return createNamed(page, kTempTag, GENERIC_WRITE, attrs, m_file, m_name);
}

WriteResult TempFile::putInPlaceOf(PageLock& pageLock)
{
    if (failsHere(FaultPoint::Close))
        return lastFailure();
    // The handle is gone even when closing fails.
    if (!::CloseHandle(reinterpret_cast<HANDLE>(m_file.release())))
        return lastFailure();
    // Our own handle on the page shares no delete access, so it would block
    // the move.
    pageLock.impl().held.reset();
    if (failsHere(FaultPoint::Rename) ||
        !::MoveFileExA(m_name.c_str(), pageLock.target().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return lastFailure();
    m_name.clear();
    return {};
}

WriteResult TempFile::createCopyOf(const PageLock& pageLock, const NewBytes& newBytes)
{
    discard();
    const PageLock::Impl& page = pageLock.impl();
    // No owner: the record is trusted for what stands beside it on disk
    // (leftover.cpp), not for a user it names.
    const CopyRecord record{.pageName = page.target.substr(page.folderPath.size()),
                            .device = page.volume,
                            .inode = page.fileIndex,
                            .owner = 0,
                            .oldSize = static_cast<std::uint64_t>(pageLock.sizeRead()),
                            .newSize = 0,
                            .oldHash = {},
                            .newHash = {}};
    if (WriteResult created =
            createNamed(page, kTempTag, GENERIC_READ | GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, m_file, m_name);
        !created.ok())
        return created;
    if (WriteResult written = writeCopy(page.held, record, m_file, newBytes, m_copy); !written.ok()) {
        discard();
        return written;
    }
    return {};
}

WriteResult TempFile::keepAsOldCopy(const PageLock& pageLock)
{
    const PageLock::Impl& page = pageLock.impl();
    if (!m_file || m_name.empty())
        return WriteResult::failed(ERROR_INVALID_HANDLE);
    // Flushed here whatever the caller did: the lasting name promises a
    // whole copy. Closed for the move, which a handle that shares nothing
    // would block.
    BY_HANDLE_FILE_INFORMATION before{};
    if (!::FlushFileBuffers(toHandle(m_file)) || !::GetFileInformationByHandle(toHandle(m_file), &before))
        return lastFailure();
    m_file.reset();
    std::string copyName;
    for (int attempt = 0;; ++attempt) {
        copyName = leftoverName(page, kOldCopyTag);
        if (::MoveFileExA(m_name.c_str(), copyName.c_str(), MOVEFILE_WRITE_THROUGH))
            break;
        const DWORD err = ::GetLastError();
        if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt == 100)
            return WriteResult::failed(static_cast<int>(err));
    }
    m_name = std::move(copyName);
    // Opened again as it was, and checked to be the same file: a run that
    // got to it in the instant it was closed, or another file put under its
    // name, makes this fail, and the page is then left alone.
    HANDLE h = ::CreateFileA(m_name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastFailure();
    m_file.reset(fromHandle(h));
    BY_HANDLE_FILE_INFORMATION after{};
    if (!::GetFileInformationByHandle(h, &after))
        return lastFailure();
    if (after.dwVolumeSerialNumber != before.dwVolumeSerialNumber || fileIndexOf(after) != fileIndexOf(before)) {
        m_file.reset();
        m_name.clear(); // not ours to remove
        return WriteResult::failed("the copy of the page was replaced by another file");
    }
    return {};
}

// Nothing is appended to a page here after its replacement
// (PageLock::changeSinceRead), so this step is refused.
int TempFile::openToAppend(FileHandle&) const { return ERROR_NOT_SUPPORTED; }

} // namespace sw::plat
