// What every system's registry checks before it touches the store, so that a
// key or value name no registry file could hold fails the same way on each.
#pragma once

#include <string>

namespace sw::plat {

// Throws RegistryError(invalidKey) for a key path the file cannot hold.
void requireValidKeyPath(const std::string& keyPath);

// Throws RegistryError(invalidValue) for a value name the file cannot hold.
void requireValidValueName(const std::string& name);

} // namespace sw::plat
