// The floor of the benchmark: only the work that any run must do on the same
// site. It walks the tree (readdir's d_type, no stat per entry), reads every
// page whose name matches "*.htm?" or "*.php", and rewrites every page that
// holds the start marker and, after it, the end marker, through the same
// protocol as the program: a hidden temporary file in the same folder,
// owner and permission bits kept (fchown, fchmod), write, fdatasync, close,
// rename over the original. The bytes written are the bytes read: no line handling, no splice.
// With --no-sync it skips the fdatasync: the floor of a tool that does not
// care whether a crash leaves a page empty.
//
// usage: sw-floor [--no-sync] START_DIR START_MARKER END_MARKER
// Prints the number of pages read and rewritten on standard error.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string_view g_start, g_end;
std::string g_buffer; // reused for every page
unsigned long g_read = 0, g_written = 0, g_failed = 0;
bool g_sync = true;

void fail(const std::string& what)
{
    std::fprintf(stderr, "sw-floor: %s: %s\n", what.c_str(), std::strerror(errno));
    ++g_failed;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool extensionIs(std::string_view ext, std::string_view want)
{
    if (ext.size() != want.size())
        return false;
    for (std::size_t i = 0; i < ext.size(); ++i)
        if (lower(ext[i]) != want[i])
            return false;
    return true;
}

// "*.htm?" and "*.php" as the program's masks match them: the text after the
// name's last dot is "php", "htm", or "htm" and one more character.
bool isPage(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view ext = name.substr(dot + 1);
    return extensionIs(ext, "php") || extensionIs(ext, "htm")
        || (ext.size() == 4 && extensionIs(ext.substr(0, 3), "htm"));
}

bool readFile(const std::string& path, struct stat& st)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("open " + path);
        return false;
    }
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        g_buffer.resize(static_cast<std::size_t>(st.st_size) + 1);
        std::size_t have = 0;
        for (;;) {
            if (have == g_buffer.size())
                g_buffer.resize(g_buffer.size() * 2);
            const ssize_t n = ::read(fd, g_buffer.data() + have, g_buffer.size() - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        g_buffer.resize(have);
    }
    if (!ok)
        fail("read " + path);
    ::close(fd);
    return ok;
}

bool hasMarkers()
{
    const void* start = ::memmem(g_buffer.data(), g_buffer.size(), g_start.data(), g_start.size());
    if (!start)
        return false;
    const auto from = static_cast<std::size_t>(static_cast<const char*>(start) - g_buffer.data()) + g_start.size();
    return ::memmem(g_buffer.data() + from, g_buffer.size() - from, g_end.data(), g_end.size()) != nullptr;
}

void replaceFile(const std::string& folder, std::string_view name, const std::string& path, const struct stat& st)
{
    std::string temp = folder + "." + std::string(name) + ".swtmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("create temporary in " + folder);
        return;
    }
    bool ok = (::fchown(fd, st.st_uid, st.st_gid) == 0 || errno == EPERM) && ::fchmod(fd, st.st_mode & 07777) == 0;
    std::size_t done = 0;
    while (ok && done < g_buffer.size()) {
        const ssize_t n = ::write(fd, g_buffer.data() + done, g_buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && (!g_sync || ::fdatasync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        fail("replace " + path);
        ::unlink(temp.c_str());
        return;
    }
    ++g_written;
}

// folder ends with '/'. Hidden folders and links to folders are not entered,
// as the program's finder does not enter them.
void walk(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        unsigned char type = entry->d_type;
        const std::string path = folder + entry->d_name;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (name[0] != '.')
                walk(path + '/');
        } else if (type == DT_REG && isPage(name)) {
            struct stat st {};
            if (!readFile(path, st))
                continue;
            ++g_read;
            if (hasMarkers())
                replaceFile(folder, name, path, st);
        }
    }
    ::closedir(dir);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--no-sync") == 0) {
        g_sync = false;
        --argc;
        ++argv;
    }
    if (argc != 4 || !*argv[2] || !*argv[3]) {
        std::fputs("usage: sw-floor [--no-sync] START_DIR START_MARKER END_MARKER\n", stderr);
        return 2;
    }
    g_start = argv[2];
    g_end = argv[3];
    std::string root = argv[1];
    if (root.empty() || root.back() != '/')
        root += '/';
    walk(root);
    std::fprintf(stderr, "sw-floor: %lu pages read, %lu rewritten, %lu failed\n", g_read, g_written, g_failed);
    return g_failed ? 1 : 0;
}
