/*
 * Turns failed format checks into exceptions whose kind tells a bad key path from a bad value
 * name.
 */
#include "os/registry.h"

#include "compat/registry_format.h"
#include "os/registry_internal.h"

namespace sw::plat {

void requireValidKeyPath(const std::string& keyPath)
{
    if (!regfile::isValidKeyPath(keyPath))
        throw RegistryError(RegErrorKind::invalidKey, "Not a valid registry key: '" + keyPath + "'");
}

void requireValidValueName(const std::string& name)
{
    // The message leaves out the refused name, so a caller must add it.
    if (!regfile::isValidValueName(name))
        throw RegistryError(RegErrorKind::invalidValue, "Not a valid registry value name");
}

} // namespace sw::plat
