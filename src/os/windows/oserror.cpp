// On Windows the system's error codes are the codes of the input/output
// error themselves (2 file not found, 3 path not found, 5 access denied and
// so on), so they pass through unchanged.
#include "os/oserror.h"

#include <windows.h>

#include <string>

namespace sw::plat {

int ioErrorCodeFromOs(int osError) { return osError; }

EInOutError ioErrorFromOs(int osError) { return EInOutError(osError); }

bool heldElsewhere(int osError) { return osError == ERROR_SHARING_VIOLATION || osError == ERROR_LOCK_VIOLATION; }

int lastOsError() { return static_cast<int>(::GetLastError()); }

const char* osErrorText(int osError)
{
    thread_local std::string text;
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(osError), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&buffer), 0,
        nullptr);
    if (length > 0 && buffer) {
        text.assign(buffer, length);
        ::LocalFree(buffer);
    } else {
        text = "Error " + std::to_string(osError);
    }
    // The system's texts end with ".\r\n"; the callers put the reason inside
    // their own sentence.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.c_str();
}

} // namespace sw::plat
