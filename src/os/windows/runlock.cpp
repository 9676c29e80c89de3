// The run lock on Windows: a folder cannot be locked, so runs on one volume
// take turns through a mutex named after the volume's serial number.
#include <windows.h>

#include <string>

#include "os/runlock.h"

namespace sw::plat {

// The mutex owned, released and closed with the lock.
struct RunLock::Held {
    HANDLE mutex;
    ~Held()
    {
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
    }
};

RunLock::RunLock() = default;
RunLock::~RunLock() = default;

bool RunLock::tryTake(const std::string& startDir)
{
    m_held.reset();
    HANDLE dir = ::CreateFileA(startDir.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return true;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = ::GetFileInformationByHandle(dir, &info);
    ::CloseHandle(dir);
    if (!known)
        return true;
    const std::string name = "Local\\SplicewrightRun-" + std::to_string(info.dwVolumeSerialNumber);
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
    if (!mutex)
        return true;
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    // An abandoned mutex is ours all the same: its holder ended.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return waited != WAIT_TIMEOUT;
    }
    m_held = std::make_unique<Held>(Held{mutex});
    return true;
}

} // namespace sw::plat
