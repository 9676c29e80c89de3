// The current user's registry: keys under HKEY_CURRENT_USER holding named
// values, each a type number and its exact data bytes. The settings store
// opens a key, reads or writes one value and closes it again; nothing is
// cached between keys. On POSIX the registry is one text file (see
// registry_format.h) that every change rewrites whole under a lock; a Win32
// implementation over the real registry fits the same interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "compat/regvalue.h"
#include "core/errors.h"

namespace sw::plat {

// What kind of failure a registry error reports, so that callers can word
// their own message.
enum class RegErrorKind {
    // The key path is not one a key can have (empty part, part too long,
    // control characters); the key can never be created.
    invalidKey,
    // The registry could not be read or written: input/output error, an
    // unusable folder.
    storage,
    // The registry file cannot be parsed. A call that may change the
    // registry has moved it aside (see movedAside()); a read-only one has
    // left it where it is.
    damaged,
    // The value name or data cannot be stored (control characters in a name).
    invalidValue,
};

class RegistryError : public AppError {
public:
    RegistryError(RegErrorKind kind, const std::string& detail, std::string movedAside = {})
        : AppError(detail), m_kind(kind), m_movedAside(std::move(movedAside))
    {
    }
    RegErrorKind kind() const noexcept { return m_kind; }
    // Where the damaged file that this call found was moved; empty when the
    // call failed for another reason.
    const std::string& movedAside() const noexcept { return m_movedAside; }

private:
    RegErrorKind m_kind;
    std::string m_movedAside;
};

// Where the registry lives. By default the platform's own place (POSIX:
// $XDG_CONFIG_HOME/splicewright/registry.reg, else ~/.config/...); tests set
// a file of their own, an empty path restores the default. Not thread-safe:
// set it before any key is opened. A build over the real registry keeps a
// test's registry in a private place of its own instead of a file: on
// Windows a key below HKEY_CURRENT_USER, deleted when the path is replaced.
void setRegistryFile(std::string path);
// The file in use (the override, or the default place). Throws
// RegistryError(storage) when no home folder can be found. On Windows the
// key in use: "HKEY_CURRENT_USER", or that and a test's key below it.
std::string registryFile();

// How a key is opened.
//   readWrite: a damaged registry file met on the way is moved aside, so
//              that the program can go on saving.
//   readOnly:  for a program that only looks at another one's settings:
//              nothing in the registry's folder is created, locked or moved,
//              a damaged file fails as RegErrorKind::damaged and stays as it
//              is, and setValue fails.
enum class RegAccess { readWrite, readOnly };

// An open key. Closed by the destructor.
class RegKey {
public:
    // Opens keyPath (parts separated by '\', relative to HKEY_CURRENT_USER;
    // compared case-insensitively), creating it when it is missing; the empty
    // path is HKEY_CURRENT_USER itself. Throws RegistryError.
    static RegKey openOrCreate(const std::string& keyPath);

    // Opens keyPath the same way when it exists; nothing when it (or the
    // whole registry) does not. Creates nothing, no key, folder or file:
    // a read of a registry that was never written is a read of an empty key.
    // Throws RegistryError.
    static std::optional<RegKey> openExisting(const std::string& keyPath,
                                              RegAccess access = RegAccess::readWrite);

    RegKey(RegKey&&) noexcept;
    RegKey& operator=(RegKey&&) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey();

    // The value's type and bytes, or nothing when the value does not exist.
    // Value names compare case-insensitively; "" is the key's default value.
    // Throws RegistryError(storage).
    std::optional<RegValue> queryValue(const std::string& name) const;

    // Stores the value, replacing one of the same name (which keeps its
    // spelling). Throws RegistryError (storage for a read-only key).
    void setValue(const std::string& name, std::uint32_t type, std::string_view data);

    // The key's path as it is stored (the spelling it was created with).
    const std::string& path() const;

private:
    struct Impl;
    explicit RegKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace sw::plat
