#include "settings/regutil.h"

#include <optional>

#include "core/errors.h"
#include "os/registry.h"

namespace sw {

namespace {

std::string quoted(const char* before, const std::string& name) { return before + ("'" + name + "'"); }

// The layer's own detail stays out of the message: the user sees the fixed
// texts of the settings store. Only a damaged file that was moved aside is
// told, on a line of its own after that text, so that the user can find it:
// the call that moved it is the one call that says so.
[[noreturn]] void raise(const plat::RegistryError& e, const char* failedData, const std::string& valueName)
{
    if (e.kind() == plat::RegErrorKind::invalidKey)
        throw AppError("Failed to create key "); // the key's name is not shown
    std::string message = quoted(failedData, valueName);
    if (!e.movedAside().empty())
        message += "\nThe damaged settings file was moved to '" + e.movedAside() + "'";
    throw AppError(message);
}

} // namespace

std::string ReadSetting(const std::string& keyPath, const std::string& valueName, const std::string& defaultText,
                        plat::RegAccess access)
{
    std::optional<plat::RegValue> value;
    try {
        // A missing key reads as an empty one: reading creates nothing.
        if (std::optional<plat::RegKey> key = plat::RegKey::openExisting(keyPath, access))
            value = key->queryValue(valueName);
    } catch (const plat::RegistryError& e) {
        if (e.kind() == plat::RegErrorKind::damaged && e.movedAside().empty())
            throw DamagedSettingsError(e.what());
        raise(e, "Failed to get data for ", valueName);
    }
    if (!value)
        return defaultText;
    if (value->data.empty())
        return {};
    if (value->type == plat::kRegSz || value->type == plat::kRegExpandSz)
        return value->data.substr(0, value->data.find('\0'));
    throw AppError(quoted("Invalid data type for ", valueName));
}

void WriteSetting(const std::string& keyPath, const std::string& valueName, const std::string& text)
{
    std::string data = text;
    data.push_back('\0'); // the NUL the settings store appends
    data.push_back('\0'); // the string's own terminator
    try {
        plat::RegKey key = plat::RegKey::openOrCreate(keyPath);
        key.setValue(valueName, plat::kRegSz, data);
    } catch (const plat::RegistryError& e) {
        raise(e, "Failed to set data for ", valueName);
    }
}

} // namespace sw
