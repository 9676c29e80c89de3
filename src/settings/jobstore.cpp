/*
 * Moves the job settings between a JobSettings and the registry, one named value at a time. Both
 * loaders run the same loadWith and differ only in the read function they hand it: the plain one
 * lets failures through, the read-only one turns a damaged file into defaults plus a text for the
 * caller. Value names and their order are shared with SaveJobSettings, whose "Masks" count tells a
 * later load how many masks to fetch.
 */
#include "settings/jobstore.h"

#include <string>

#include "core/errors.h"
#include "os/paths.h"
#include "settings/regutil.h"
#include "compat/strtoint.h"

namespace sw {

namespace {

std::string maskName(std::int64_t index) { return "Mask" + std::to_string(index); }

constexpr const char* kLineEndsValue = "Line Ends";
constexpr const char* kLineEndsKeep = "keep";
constexpr const char* kLineEndsCrLf = "crlf";

// `read(name, default)` gives one value's text.
template <typename Read>
void loadWith(JobSettings& settings, Read&& read)
{
    settings.masks.clear();
    settings.startDir = read("StartDir", plat::kDefaultStartDir);
    settings.insertFile = read("Insert File", "");
    settings.startMarker = read("Start Marker", "<!--mymenu start-->");
    settings.endMarker = read("End Marker", "<!--mymenu end-->");
    // Only the exact text "keep" keeps a page's line ends: anything else,
    // even a value that cannot be read, leaves the desktop program's CR LF.
    try {
        settings.lineEnds = read(kLineEndsValue, kLineEndsCrLf) == kLineEndsKeep ? LineEnds::Keep : LineEnds::CrLf;
    } catch (const AppError&) {
        settings.lineEnds = LineEnds::CrLf;
    }

    // Guarded as well: a missing, mistyped or unreadable count means
    // "no stored masks".
    std::int32_t count = -1;
    try {
        count = StrToInt(read("Masks", "-1"));
    } catch (const AppError&) {
        count = -1;
    }

    // With a count of 3 and no "Mask1" stored, the second mask becomes "*.*" and the others keep
    // their places. A count of 0 or -1 skips the loop, so the two defaults below are then the
    // whole list.
    for (std::int32_t i = 0; i < count; ++i)
        settings.masks.push_back(read(maskName(i), "*.*"));
    if (count <= 0) {
        settings.masks.push_back("*.htm?");
        settings.masks.push_back("*.php");
    }
}

} // namespace

void LoadJobSettings(JobSettings& settings)
{
    loadWith(settings, [](const std::string& name, const std::string& defaultText) {
        return ReadSetting(kJobSettingsKey, name, defaultText);
    });
}

std::optional<std::string> LoadJobSettingsReadOnly(JobSettings& settings)
{
    std::optional<std::string> damaged;
    // After the first damage no further read is tried, and every later value is its default.
    loadWith(settings, [&damaged](const std::string& name, const std::string& defaultText) {
        if (damaged)
            return defaultText;
        try {
            return ReadSetting(kJobSettingsKey, name, defaultText, plat::RegAccess::readOnly);
        } catch (const DamagedSettingsError& e) {
            // This has to be caught here, inside the read: DamagedSettingsError is an AppError, so
            // the handlers in loadWith around "Line Ends" and "Masks" would swallow it and the
            // caller would never hear of the damage.
            damaged = e.what();
            return defaultText;
        }
    });
    return damaged;
}

void SaveJobSettings(const JobSettings& settings)
{
    WriteSetting(kJobSettingsKey, "StartDir", settings.startDir);
    WriteSetting(kJobSettingsKey, "Insert File", settings.insertFile);
    WriteSetting(kJobSettingsKey, "Start Marker", settings.startMarker);
    WriteSetting(kJobSettingsKey, "End Marker", settings.endMarker);
    WriteSetting(kJobSettingsKey, kLineEndsValue,
                 settings.lineEnds == LineEnds::Keep ? kLineEndsKeep : kLineEndsCrLf);
    WriteSetting(kJobSettingsKey, "Masks", std::to_string(settings.masks.size()));
    for (std::size_t i = 0; i < settings.masks.size(); ++i)
        WriteSetting(kJobSettingsKey, maskName(static_cast<std::int64_t>(i)), settings.masks[i]);
}

} // namespace sw
