// Loading and saving the job settings, value by value, through ReadSetting
// and WriteSetting. The main window loads at creation and saves at closing;
// neither step knows about windows. Errors are AppErrors for the error box.
#pragma once

#include <optional>
#include <string>

#include "core/jobsettings.h"

namespace sw {

// Where the job settings live, under HKEY_CURRENT_USER.
inline constexpr const char* kJobSettingsKey = "Software\\Marbenhollow\\Splicewright";

// Empties the mask list, then loads "StartDir" (default: the platform's
// default start folder), "Insert File" (empty), "Start Marker"
// ("<!--mymenu start-->"), "End Marker" ("<!--mymenu end-->"), "Line Ends"
// ("keep" keeps each page's line ends; anything else, a missing or
// unreadable value too, means CR LF), the count
// "Masks" (any error or a bad number counts as -1) and that many values
// "Mask0", "Mask1", ... (each "*.*" when missing); with a count of 0 or less
// the masks are "*.htm?" and "*.php". The first failed read ends the
// loading by throwing; what was loaded until then stays in settings.
void LoadJobSettings(JobSettings& settings);

// Loads the same way for a program that only looks at the desktop program's
// settings (the command-line tool): nothing in the settings folder is moved,
// created or locked. A damaged settings file is left as it is and reads as
// an empty one, so the values loaded from then on are the defaults; the
// returned text names the file and what is wrong with it. Nothing is
// returned when the file was sound. Other failures throw as above.
std::optional<std::string> LoadJobSettingsReadOnly(JobSettings& settings);

// Saves the four texts, "Line Ends" as "keep" or "crlf", "Masks" as the decimal count and "Mask0" onwards.
// Masks left from an earlier, longer list are not deleted: the count bounds
// the loading. The first failed write ends the saving by throwing.
void SaveJobSettings(const JobSettings& settings);

} // namespace sw
