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
    // The volume the start folder lies on, by its serial number (the same
    // volume mounted at two places is one), or by its root's name.
    char root[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameA(startDir.c_str(), root, sizeof root))
        return true;
    DWORD serial = 0;
    std::string volume = ::GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)
                             ? std::to_string(serial)
                             : std::string(root);
    // A name of a kernel object holds no backslash after its namespace.
    for (char& c : volume)
        if (c == '\\')
            c = '/';
    const std::string name = "Local\\SplicewrightRun-" + volume;
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
    if (!mutex)
        return true;
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    // An abandoned mutex is ours all the same: its holder ended.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return waited != WAIT_TIMEOUT;
    }
    // Made in place: a copy of Held would release the mutex when it goes.
    m_held.reset(new Held{mutex});
    return true;
}

} // namespace sw::plat
