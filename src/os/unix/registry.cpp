// The current user's registry as one REGEDIT4 file. Readers take no lock:
// every change replaces the file whole by a rename, so a reader sees either
// the old file or the new one. Changes take an exclusive flock on a lock file
// beside the registry, read the file afresh, change it, write a temporary
// file, flush it and rename it over; two running copies never lose each
// other's values. A file that cannot be parsed is moved aside, never
// overwritten, and the registry starts again from empty; a key opened read
// only takes no lock and moves nothing, it only reports such a file.
#include "os/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>

#include "compat/registry_format.h"
#include "os/registry_internal.h"
#include "os/stopsignals.h"
#include "os/oserror.h"

namespace sw::plat {

namespace {

std::string g_registryFileOverride;

[[noreturn]] void failStorage(const std::string& what, const std::string& path, int err)
{
    throw RegistryError(RegErrorKind::storage, what + " " + path + ": " + osErrorText(err));
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes now, so that the caller can check the result.
    int release()
    {
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

std::string folderOf(const std::string& file)
{
    std::size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return file.substr(0, slash);
}

// Creates the folder and any missing parents, each with mode 0700.
void ensureFolder(const std::string& folder)
{
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        std::string part = folder.substr(0, pos);
        if (part.empty())
            continue;
        if (::mkdir(part.c_str(), 0700) == 0)
            continue;
        int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(part.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
            err = ENOTDIR;
        }
        failStorage("Cannot create the registry folder", part, err);
    }
}

// The whole file, or nothing when it does not exist.
std::optional<std::string> readWhole(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        failStorage("Cannot open the registry", path, errno);
    }
    std::string bytes;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failStorage("Cannot read the registry", path, errno);
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Held while the registry is changed (and while a damaged file is moved).
class RegistryLock {
public:
    explicit RegistryLock(const std::string& registry) : m_fd(-1)
    {
        const std::string path = registry + ".lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            failStorage("Cannot open the registry lock", path, errno);
        // Another program's change takes a moment; a stop request (the
        // window closing on SIGTERM, say) must not wait for one that never
        // ends, so the lock is asked for ten times a second.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            const int err = errno == EWOULDBLOCK && StopSignals::received() != 0 ? EINTR : errno;
            if (err != EWOULDBLOCK) {
                ::close(m_fd);
                failStorage("Cannot lock the registry", path, err);
            }
            ::usleep(100000);
        }
    }
    ~RegistryLock() { ::close(m_fd); } // closing releases the lock
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    int m_fd;
};

// Replaces the file by a complete new one, or leaves it as it was.
void replaceWhole(const std::string& path, const std::string& bytes)
{
    std::string temp = path + ".tmp-XXXXXX";
    int raw = ::mkostemp(temp.data(), O_CLOEXEC);
    if (raw < 0)
        failStorage("Cannot create a file beside the registry", path, errno);
    Fd fd(raw);
    auto fail = [&](const char* what) {
        int err = errno;
        ::unlink(temp.c_str());
        failStorage(what, temp, err);
    };
    if (::fchmod(fd.get(), 0600) != 0)
        fail("Cannot set the mode of");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0)
        fail("Cannot flush");
    if (fd.release() != 0)
        fail("Cannot close");
    if (::rename(temp.c_str(), path.c_str()) != 0)
        fail("Cannot rename over the registry");
    // Make the rename itself durable. The new file is in place already, so a
    // folder that cannot be flushed is no reason to report a failure.
    Fd folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        (void)::fsync(folder.get());
}

// registry.reg.damaged-YYYYMMDDTHHMMSS, with "-2", "-3", ... when that name
// is taken; an earlier damaged file is never replaced.
std::string moveAside(const std::string& path)
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
    const std::string base = path + ".damaged-" + stamp;
    for (int attempt = 1;; ++attempt) {
        std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::link(path.c_str(), target.c_str()) == 0) {
            if (::unlink(path.c_str()) != 0)
                failStorage("Cannot move aside the damaged registry", path, errno);
            return target;
        }
        if (errno == EEXIST)
            continue;
        // File systems without hard links: the lock keeps other copies of the
        // program away between the check and the rename.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0)
            continue;
        if (::rename(path.c_str(), target.c_str()) != 0)
            failStorage("Cannot move aside the damaged registry", path, errno);
        return target;
    }
}

// Call with the lock held.
regfile::Contents loadLocked(const std::string& file)
{
    auto text = readWhole(file);
    if (!text)
        return {};
    try {
        return regfile::parse(*text);
    } catch (const regfile::FormatError& e) {
        std::string aside = moveAside(file);
        throw RegistryError(RegErrorKind::damaged,
                            "The registry " + file + " is damaged (" + e.what() + "); it was moved to " + aside, aside);
    }
}

regfile::Contents loadUnlocked(const std::string& file, RegAccess access)
{
    auto text = readWhole(file);
    if (!text)
        return {};
    try {
        return regfile::parse(*text);
    } catch (const regfile::FormatError& e) {
        if (access == RegAccess::readOnly)
            throw RegistryError(RegErrorKind::damaged, "The registry " + file + " is damaged (" + e.what() + ")");
        // Decide under the lock, so that only a file that is still damaged
        // is moved aside, and only once.
        RegistryLock lock(file);
        return loadLocked(file);
    }
}

std::string defaultRegistryFile()
{
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg; // a relative value is to be ignored
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || !*home)
            throw RegistryError(RegErrorKind::storage, "No home folder to keep the registry in");
        base = std::string(home) + "/.config";
    }
    return base + "/splicewright/registry.reg";
}

} // namespace

void setRegistryFile(std::string path) { g_registryFileOverride = std::move(path); }

std::string registryFile() { return g_registryFileOverride.empty() ? defaultRegistryFile() : g_registryFileOverride; }

struct RegKey::Impl {
    std::string file;
    std::string path;
    RegAccess access;
};

RegKey::RegKey(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;
RegKey::~RegKey() = default;

const std::string& RegKey::path() const { return m_impl->path; }

std::optional<RegKey> RegKey::openExisting(const std::string& keyPath, RegAccess access)
{
    requireValidKeyPath(keyPath);
    std::string file = registryFile();
    const regfile::Contents contents = loadUnlocked(file, access);
    if (const regfile::Key* key = contents.findKey(keyPath))
        return RegKey(std::make_unique<Impl>(Impl{file, key->path, access}));
    return std::nullopt;
}

RegKey RegKey::openOrCreate(const std::string& keyPath)
{
    if (std::optional<RegKey> existing = openExisting(keyPath))
        return std::move(*existing);

    std::string file = registryFile();
    ensureFolder(folderOf(file));
    RegistryLock lock(file);
    regfile::Contents contents = loadLocked(file);
    std::string stored = contents.findOrAddKey(keyPath).path;
    replaceWhole(file, regfile::format(contents));
    return RegKey(std::make_unique<Impl>(Impl{file, stored, RegAccess::readWrite}));
}

std::optional<RegValue> RegKey::queryValue(const std::string& name) const
{
    regfile::Contents contents = loadUnlocked(m_impl->file, m_impl->access);
    const regfile::Key* key = contents.findKey(m_impl->path);
    const regfile::NamedValue* value = key ? key->findValue(name) : nullptr;
    if (!value)
        return std::nullopt;
    return value->value;
}

void RegKey::setValue(const std::string& name, std::uint32_t type, std::string_view data)
{
    requireValidValueName(name);
    if (m_impl->access == RegAccess::readOnly)
        throw RegistryError(RegErrorKind::storage, "The registry key '" + m_impl->path + "' was opened read-only");
    ensureFolder(folderOf(m_impl->file));
    RegistryLock lock(m_impl->file);
    regfile::Contents contents = loadLocked(m_impl->file);
    // The key may be gone if a damaged file was moved aside meanwhile.
    contents.findOrAddKey(m_impl->path).setValue(name, RegValue{type, std::string(data)});
    replaceWhole(m_impl->file, regfile::format(contents));
}

} // namespace sw::plat
