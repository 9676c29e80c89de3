// The insert file opened and read on Windows: with read sharing only, so a
// file someone holds open for writing cannot be read. Only files on a disk
// are read; their times count from 1601 in steps of 100 ns.
#include <windows.h>

#include "os/sharedread.h"
#include "os/windows/winpage.h"

namespace sw::plat {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;

void splitTime(LARGE_INTEGER ticks, std::int64_t& seconds, std::int64_t& nanoseconds)
{
    const std::int64_t since1970 = ticks.QuadPart - kTicksTo1970;
    seconds = since1970 / kTicksPerSecond;
    nanoseconds = since1970 % kTicksPerSecond * 100;
}

} // namespace

int SharedRead::open(const std::string& path)
{
    m_file.reset();
    if (path.empty())
        return ERROR_FILE_NOT_FOUND;
    if (stopRequested())
        return kWaitStopped;
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return static_cast<int>(::GetLastError());
    FileHandle file(fromHandle(h));
    if (!isDiskFile(h))
        return ERROR_ACCESS_DENIED;
    m_regular = true;
    m_file = std::move(file);
    return stamp(m_opened);
}

int SharedRead::stamp(Stamp& out) const
{
    const HANDLE h = toHandle(m_file);
    LARGE_INTEGER size{};
    FILE_BASIC_INFO info{};
    if (!::GetFileSizeEx(h, &size) || !::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
        return static_cast<int>(::GetLastError());
    out.size = size.QuadPart;
    splitTime(info.LastWriteTime, out.modified, out.modifiedNs);
    splitTime(info.ChangeTime, out.changed, out.changedNs);
    return 0;
}

int SharedRead::readAll(std::string& bytes, std::size_t limit, bool& tooLarge)
{
    const HANDLE h = toHandle(m_file);
    bytes.clear();
    tooLarge = false;
    // From the start on every call.
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN))
        return static_cast<int>(::GetLastError());
    char chunk[64 * 1024];
    for (;;) {
        // A file on a disk never waits for a writer; a stop still ends a
        // long read.
        if (stopRequested())
            return kWaitStopped;
        DWORD n = 0;
        if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr))
            return static_cast<int>(::GetLastError());
        if (n == 0)
            return 0;
        bytes.append(chunk, n);
        if (bytes.size() > limit) {
            tooLarge = true;
            return 0;
        }
    }
}

} // namespace sw::plat
