// The current user's registry on Windows: the system's own, under
// HKEY_CURRENT_USER, through the 8-bit calls, so that texts keep the bytes
// the program gives them. A test points the layer at a key of its own below
// HKEY_CURRENT_USER instead of a file; that key is deleted when the test lets
// go of it, as its file would be.
#include "os/registry.h"

#include <windows.h>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "os/windows/namedlock.h"
#include "os/oserror.h"
#include "compat/registry_format.h"
#include "os/registry_internal.h"

namespace sw::plat {

namespace {

constexpr const char* kTestRoot = "Software\\Splicewright test registries";

std::string g_root; // where keys live below HKEY_CURRENT_USER: "", or a key ending in a backslash

[[noreturn]] void failStorage(const std::string& what, LONG rc)
{
    throw RegistryError(RegErrorKind::storage, what + ": " + osErrorText(static_cast<int>(rc)));
}

// A key name for the test's path: the path itself may hold characters and
// lengths a key name cannot.
std::string testKeyFor(const std::string& path)
{
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[24];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(kTestRoot) + "\\" + name;
}

class Key {
public:
    Key() = default;
    explicit Key(HKEY h) : m_h(h) {}
    ~Key()
    {
        if (m_h)
            ::RegCloseKey(m_h);
    }
    Key(Key&& other) noexcept : m_h(std::exchange(other.m_h, nullptr)) {}
    Key& operator=(Key&& other) noexcept
    {
        std::swap(m_h, other.m_h);
        return *this;
    }
    HKEY get() const { return m_h; }

private:
    HKEY m_h = nullptr;
};

// The stored spelling of `part` among the subkeys of `parent`; the part as
// given when no subkey matches it without regard to ASCII case.
std::string storedSpelling(HKEY parent, const std::string& part)
{
    char name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof name;
        const LONG rc = ::RegEnumKeyExA(parent, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS)
            return part;
        if (regfile::equalsNoCase(std::string_view(name, length), part))
            return std::string(name, length);
    }
}

} // namespace

void setRegistryFile(std::string path)
{
    if (!g_root.empty()) {
        // The test's registry goes with it, as its file goes with its folder.
        const std::string key = g_root.substr(0, g_root.size() - 1);
        NamedLock lock(kTestRegistriesLock);
        ::RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
        ::RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
        ::RegDeleteKeyA(HKEY_CURRENT_USER, kTestRoot); // only when no other test's key is left
    }
    g_root = path.empty() ? std::string() : testKeyFor(path) + '\\';
    if (!g_root.empty()) {
        // The test's key exists from now on, so the parent is never empty
        // while the test runs: test programs running side by side share the
        // parent, and one of them removing it just as another makes its key
        // there would make that key fail to open. Should making it fail
        // here, opening a key below it fails too and says why.
        const std::string key = g_root.substr(0, g_root.size() - 1);
        NamedLock lock(kTestRegistriesLock);
        HKEY h = nullptr;
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &h, nullptr) == ERROR_SUCCESS)
            ::RegCloseKey(h);
    }
}

std::string registryFile()
{
    return g_root.empty() ? std::string("HKEY_CURRENT_USER")
                          : "HKEY_CURRENT_USER\\" + g_root.substr(0, g_root.size() - 1);
}

struct RegKey::Impl {
    Impl(HKEY h, std::string keyPath) : key(h), given(std::move(keyPath)) {}
    Key key;
    std::string given;                       // the path as asked for
    mutable std::optional<std::string> path; // the stored spelling, looked up when asked
};

RegKey::RegKey(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;
RegKey::~RegKey() = default;

namespace {

// The key's path below HKEY_CURRENT_USER, with the test's root in front.
std::string fullPath(const std::string& keyPath)
{
    requireValidKeyPath(keyPath);
    std::string full = g_root + keyPath;
    if (!full.empty() && full.back() == '\\')
        full.pop_back(); // the test's root itself
    return full;
}

} // namespace

RegKey RegKey::openOrCreate(const std::string& keyPath)
{
    const std::string full = fullPath(keyPath);
    HKEY h = nullptr;
    const LONG rc = ::RegCreateKeyExA(HKEY_CURRENT_USER, full.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS)
        failStorage("Cannot open the registry key '" + keyPath + "'", rc);
    return RegKey(std::make_unique<Impl>(h, keyPath));
}

std::optional<RegKey> RegKey::openExisting(const std::string& keyPath, RegAccess access)
{
    const std::string full = fullPath(keyPath);
    HKEY h = nullptr;
    // The system's registry is never damaged in our sense and moves nothing;
    // a key opened for reading only refuses a change by itself.
    const REGSAM rights = access == RegAccess::readOnly ? KEY_READ : KEY_ALL_ACCESS;
    const LONG rc = ::RegOpenKeyExA(HKEY_CURRENT_USER, full.c_str(), 0, rights, &h);
    if (rc == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    if (rc != ERROR_SUCCESS)
        failStorage("Cannot open the registry key '" + keyPath + "'", rc);
    return RegKey(std::make_unique<Impl>(h, keyPath));
}

const std::string& RegKey::path() const
{
    if (!m_impl->path) {
        // Walk down from the root, taking each part's spelling from its parent.
        std::string stored;
        Key parent;
        HKEY current = HKEY_CURRENT_USER;
        if (!g_root.empty()) {
            HKEY h = nullptr;
            const std::string root = g_root.substr(0, g_root.size() - 1);
            if (::RegOpenKeyExA(HKEY_CURRENT_USER, root.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
                parent = Key(h);
                current = h;
            } else {
                current = nullptr;
            }
        }
        std::size_t start = 0;
        const std::string& given = m_impl->given;
        while (start < given.size()) {
            std::size_t end = given.find('\\', start);
            if (end == std::string::npos)
                end = given.size();
            const std::string part = given.substr(start, end - start);
            const std::string spelled = current ? storedSpelling(current, part) : part;
            if (!stored.empty())
                stored += '\\';
            stored += spelled;
            HKEY h = nullptr;
            if (current && ::RegOpenKeyExA(current, spelled.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
                parent = Key(h);
                current = h;
            } else {
                current = nullptr;
            }
            start = end + 1;
        }
        m_impl->path = std::move(stored);
    }
    return *m_impl->path;
}

std::optional<RegValue> RegKey::queryValue(const std::string& name) const
{
    const HKEY h = m_impl->key.get();
    std::vector<BYTE> buffer(256);
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(buffer.size());
        const LONG rc = ::RegQueryValueExA(h, name.c_str(), nullptr, &type, buffer.data(), &size);
        if (rc == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (rc == ERROR_MORE_DATA) {
            buffer.resize(size > buffer.size() ? size : buffer.size() * 2);
            continue; // the value grew or was larger than the buffer
        }
        if (rc != ERROR_SUCCESS)
            failStorage("Cannot read the registry value '" + name + "'", rc);
        return RegValue{type, std::string(reinterpret_cast<const char*>(buffer.data()), size)};
    }
}

void RegKey::setValue(const std::string& name, std::uint32_t type, std::string_view data)
{
    requireValidValueName(name);
    if (data.size() > 0xFFFFFFFFu)
        throw RegistryError(RegErrorKind::invalidValue, "The registry value '" + name + "' is too large");
    const LONG rc = ::RegSetValueExA(m_impl->key.get(), name.c_str(), 0, type,
                                     reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    if (rc != ERROR_SUCCESS)
        failStorage("Cannot write the registry value '" + name + "'", rc);
}

} // namespace sw::plat
