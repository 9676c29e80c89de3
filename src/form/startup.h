// The start-up decisions of the desktop program that need no window: how the
// command line turns into a job, and whether a display can be had at all.
// The main window's creation handler and the GUI entry point call these.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/jobsettings.h"

namespace sw {

// Applies a job given on the command line; args[0] is the program name.
// With fewer than four arguments nothing changes and the result is false.
// Otherwise arguments 1 to 4 set the start directory, the insert file and the
// two markers, arguments 5 onwards (when there are any) replace the masks in
// their order, and the result is true: the job is to run at once.
bool applyCommandLine(const std::vector<std::string>& args, JobSettings& job);

// Whether the window system Qt will pick can be reached, judged from the
// environment alone (QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY), so that the
// program can say so before Qt would abort. Platforms that need no display
// (offscreen, minimal, vnc and the like) count as available.
using EnvLookup = std::function<const char*(const char* name)>;
bool displayLikelyAvailable(const EnvLookup& getenv);

// The one line (without its line break) that the desktop program prints on
// standard error when it cannot open a window; `reason`, when not empty, says
// what the window system answered.
std::string noDisplayMessage(const std::string& reason);

} // namespace sw
