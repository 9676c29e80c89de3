#include "os/paths.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace sw::plat {

namespace {

bool isDelimiter(char c) { return c == '\\' || c == '/' || c == ':'; }

// The volume and file index behind a name; false when it cannot be opened.
bool fileIndexOf(const std::string& path, BY_HANDLE_FILE_INFORMATION& info)
{
    const HANDLE h = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    return ok;
}

} // namespace

bool sameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return fileIndexOf(a, ia) && fileIndexOf(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool directoryExists(const std::string& path)
{
    if (path.empty())
        return false;
    const DWORD attr = ::GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool nameExists(const std::string& path)
{
    return !path.empty() && ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string currentDirectory()
{
    // The system gives "C:\" at a root and no trailing separator elsewhere.
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0)
            return std::string();
        if (length < buffer.size())
            return std::string(buffer.data(), length);
        buffer.resize(length + 1); // too small: length is the size needed
    }
}

std::string folderPart(const std::string& path)
{
    // Up to the last separator or drive colon. The separator itself goes,
    // unless it follows another delimiter: "C:\a" keeps "C:\", "\a" keeps "\",
    // and "\\server\share\a" gives "\\server\share".
    const std::size_t last = path.find_last_of("\\/:");
    if (last == std::string::npos)
        return std::string();
    std::size_t length = last + 1;
    if (last > 0 && path[last] != ':' && !isDelimiter(path[last - 1]))
        length = last;
    return path.substr(0, length);
}

std::string stateFolder()
{
    const char* local = std::getenv("LOCALAPPDATA");
    if (!local || !*local)
        return std::string();
    std::string folder = local;
    if (folder.back() != '\\')
        folder += '\\';
    return folder + "Splicewright";
}

} // namespace sw::plat
