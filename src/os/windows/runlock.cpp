// The run lock on Windows. A folder cannot be locked, so a run owns a mutex
// named after its start folder's identity, and looks at the mutexes of the
// folders above: one owned there means a run on a tree around this one.
// (A run that starts in a folder above a running one does not see it: the
// flock of POSIX, shared on every folder above, has no counterpart here.)
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "os/runlock.h"

namespace sw::plat {

namespace {

// Its volume's serial number and its file index, or where those cannot be
// read, its full name in lower case, hashed (a mutex's name is short).
std::string folderIdentity(const std::string& folder)
{
    HANDLE h = ::CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        const BOOL known = ::GetFileInformationByHandle(h, &info);
        ::CloseHandle(h);
        if (known)
            return std::to_string(info.dwVolumeSerialNumber) + "-" + std::to_string(info.nFileIndexHigh) + "-" +
                   std::to_string(info.nFileIndexLow);
    }
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const char c : folder) {
        hash ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
        hash *= 1099511628211ull;
    }
    std::string byName = "n";
    byName += std::to_string(hash);
    return byName;
}

std::string mutexName(const std::string& folder)
{
    std::string name = "Local\\SplicewrightRun-";
    name += folderIdentity(folder);
    return name;
}

// The folders above `full` (a full path), nearest first.
std::vector<std::string> foldersAbove(std::string full)
{
    std::vector<std::string> above;
    while (full.size() > 1 && (full.back() == '\\' || full.back() == '/') && full[full.size() - 2] != ':')
        full.pop_back();
    for (;;) {
        const std::size_t cut = full.find_last_of("\\/");
        if (cut == std::string::npos)
            break;
        std::string parent = full.substr(0, cut);
        if (!parent.empty() && parent.back() == ':')
            parent += '\\';
        if (parent.empty() || parent == full)
            break;
        above.push_back(parent);
        full = parent;
    }
    return above;
}

// Whether a run owns the named mutex now (looked at without keeping it).
bool ownedElsewhere(const std::string& name)
{
    HANDLE mutex = ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    if (!mutex)
        return false; // nobody made it: no run is there
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
    return waited == WAIT_TIMEOUT;
}

} // namespace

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
    char full[MAX_PATH * 4] = {};
    const DWORD length = ::GetFullPathNameA(startDir.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full)
        return true;
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, mutexName(full).c_str());
    if (!mutex)
        return true;
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    // An abandoned mutex is ours all the same: its holder ended.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return waited != WAIT_TIMEOUT;
    }
    // Made in place: a copy of Held would release the mutex when it goes.
    std::unique_ptr<Held> held(new Held{mutex});
    for (const std::string& folder : foldersAbove(full))
        if (ownedElsewhere(mutexName(folder)))
            return false;
    m_held = std::move(held);
    return true;
}

} // namespace sw::plat
