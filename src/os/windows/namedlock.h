// A lock that programs share through its name (a named mutex), held for the
// life of the object. Windows only: tests use it too, since several test
// programs run at once against the one registry of the user.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace sw::plat {

// Taken while a test's registry key below the shared parent of all tests'
// keys is made or removed, and while that parent is removed.
constexpr const char* kTestRegistriesLock = "Local\\SplicewrightTestRegistries";

class NamedLock {
public:
    explicit NamedLock(const char* name) : m_mutex(::CreateMutexA(nullptr, FALSE, name))
    {
        if (!m_mutex)
            throw std::runtime_error(std::string("cannot create the lock ") + name);
        // An abandoned mutex is ours all the same: its holder ended.
        const DWORD waited = ::WaitForSingleObject(m_mutex, INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            ::CloseHandle(m_mutex);
            throw std::runtime_error(std::string("cannot take the lock ") + name);
        }
    }
    ~NamedLock()
    {
        ::ReleaseMutex(m_mutex);
        ::CloseHandle(m_mutex);
    }
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

private:
    HANDLE m_mutex;
};

} // namespace sw::plat
