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

// Only the exact text "keep" keeps a page's line ends: anything else, even
// a value that cannot be read, leaves the desktop program's CR LF.
LineEnds readLineEnds()
{
    try {
        return ReadSetting(kJobSettingsKey, kLineEndsValue, kLineEndsCrLf) == kLineEndsKeep ? LineEnds::Keep
                                                                                           : LineEnds::CrLf;
    } catch (const AppError&) {
        return LineEnds::CrLf;
    }
}

} // namespace

void LoadJobSettings(JobSettings& settings)
{
    settings.masks.clear();
    settings.startDir = ReadSetting(kJobSettingsKey, "StartDir", plat::kDefaultStartDir);
    settings.insertFile = ReadSetting(kJobSettingsKey, "Insert File", "");
    settings.startMarker = ReadSetting(kJobSettingsKey, "Start Marker", "<!--mymenu start-->");
    settings.endMarker = ReadSetting(kJobSettingsKey, "End Marker", "<!--mymenu end-->");
    settings.lineEnds = readLineEnds();

    // The one guarded read: a missing, mistyped or unreadable count means
    // "no stored masks".
    std::int32_t count = -1;
    try {
        count = StrToInt(ReadSetting(kJobSettingsKey, "Masks", "-1"));
    } catch (const AppError&) {
        count = -1;
    }

    for (std::int32_t i = 0; i < count; ++i)
        settings.masks.push_back(ReadSetting(kJobSettingsKey, maskName(i), "*.*"));
    if (count <= 0) {
        settings.masks.push_back("*.htm?");
        settings.masks.push_back("*.php");
    }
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
