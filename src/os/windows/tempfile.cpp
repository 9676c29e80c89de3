// The file that becomes a page, on Windows: a hidden ".NAME.swtmp-XXXXXX"
// beside the page with the page's attributes, shared with nobody, moved
// over the page with write-through once it is on disk and closed.
#include "os/tempfile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "os/faultpoint.h"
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

} // namespace

void TempFile::discard() noexcept
{
    // Closed first: a file open without sharing cannot be deleted.
    m_file.reset();
    (void)remove();
}

int TempFile::remove() noexcept
{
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
    // A name that starts with '.' and does not end like a page, so that no
    // mask of a run takes it for one; cut so that it stays within the file
    // system's name limit and the whole path within MAX_PATH, which the
    // 8-bit calls keep to even where the page's own path just fits.
    constexpr std::size_t kSuffix = 14; // "." and ".swtmp-XXXXXX"
    const std::string& folder = page.folderPath;
    std::size_t maxBase = 255 - kSuffix;
    if (folder.size() + kSuffix < MAX_PATH - 1)
        maxBase = std::min(maxBase, MAX_PATH - 1 - kSuffix - folder.size());
    const std::string base = page.target.substr(folder.size(), maxBase);

    const DWORD attrs = page.attributes ? page.attributes : FILE_ATTRIBUTE_NORMAL;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        const unsigned unique = (::GetCurrentProcessId() * 2654435761u) ^ (::GetTickCount() << 8) ^ g_tempCounter++;
        std::snprintf(suffix, sizeof suffix, "%06x", unique & 0xFFFFFFu);
        std::string name = folder + "." + base + ".swtmp-" + suffix;
        if (failsHere(FaultPoint::CreateTemp))
            return lastFailure();
        HANDLE h = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attrs, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            m_file.reset(fromHandle(h));
            m_name = std::move(name);
            return {};
        }
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            return WriteResult::failed(static_cast<int>(err));
    }
    return WriteResult::failed(ERROR_FILE_EXISTS);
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

// A page here has one name for us (PageLock::links() is 1): it is never
// rewritten in place, and nothing is appended to it after its replacement
// (PageLock::changeSinceRead), so the steps for those are refused.
WriteResult TempFile::createCopyOf(const PageLock&, const NewBytes&) { return WriteResult::failed(ERROR_NOT_SUPPORTED); }

WriteResult TempFile::keepAsOldCopy(const PageLock&) { return WriteResult::failed(ERROR_NOT_SUPPORTED); }

int TempFile::restoreOriginalTo(const FileHandle&) const { return ERROR_NOT_SUPPORTED; }

int TempFile::writeNewBytesTo(const FileHandle&) const { return ERROR_NOT_SUPPORTED; }

int TempFile::openToAppend(FileHandle&) const { return ERROR_NOT_SUPPORTED; }

} // namespace sw::plat
