/*
 * Answers questions about paths and finds the working and state folders; the functions share no
 * state, and a failed lookup comes back as false or an empty string, not as an error code.
 */
#include "os/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace sw::plat {

bool directoryExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool nameExists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow a final link, so a dangling link still counts as a taken name.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    // Inode numbers are unique only within one device, so both must match; hard links to one file
    // compare equal.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string currentDirectory()
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()))
            return std::string(buffer.data());
        if (errno != ERANGE)
            return std::string(); // the folder is gone or unreachable: there is none to give
        // ERANGE means the path did not fit: 4096 bytes become 8192, then 16384.
        buffer.resize(buffer.size() * 2);
    }
}

std::string folderPart(const std::string& path)
{
    const std::size_t slash = path.rfind(kPathSeparator);
    if (slash == std::string::npos)
        return std::string();
    // "/a" gives "/", since cutting at 0 would leave an empty string, the answer for no slash.
    if (slash == 0)
        return std::string(1, kPathSeparator);
    return path.substr(0, slash);
}

std::string stateFolder()
{
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/splicewright"; // a relative value is to be ignored
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home)
        return std::string();
    return std::string(home) + "/.local/state/splicewright";
}

} // namespace sw::plat
