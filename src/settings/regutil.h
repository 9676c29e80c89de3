// The two routines through which the settings reach the registry. Each call
// opens its key under HKEY_CURRENT_USER, reads or writes one value and closes
// the key again; nothing is cached. A write creates the key when it is
// missing; a read never creates anything, and a missing key reads as an
// empty one. Every failure is an AppError with the text the user sees; when
// the call found the registry file damaged and moved it aside, a second line
// "The damaged settings file was moved to '<new name>'" follows that text.
#pragma once

#include <string>

#include "core/errors.h"
#include "os/registry.h"

namespace sw {

// A read-only read met a settings file that cannot be parsed and left it as
// it is; what() names the file and what is wrong with it.
class DamagedSettingsError : public AppError {
public:
    using AppError::AppError;
};

// The value's text: the default when the value does not exist; an empty
// text when it exists with no data, whatever its type; for REG_SZ and
// REG_EXPAND_SZ (not expanded) the data up to the first NUL. Any other type
// fails with "Invalid data type for '<name>'"; a registry that cannot be
// read fails with "Failed to get data for '<name>'", and a key path that can
// never be created with "Failed to create key ". A read-only read
// (plat::RegAccess) creates, locks and moves nothing, and fails with
// DamagedSettingsError on a damaged settings file.
std::string ReadSetting(const std::string& keyPath, const std::string& valueName, const std::string& defaultText,
                        plat::RegAccess access = plat::RegAccess::readWrite);

// Stores the text as a REG_SZ value of the text's bytes, one appended NUL and
// the terminating NUL (length + 2 bytes). Fails with "Failed to set data for
// '<name>'", or "Failed to create key " for a key path that can never be
// created.
void WriteSetting(const std::string& keyPath, const std::string& valueName, const std::string& text);

} // namespace sw
