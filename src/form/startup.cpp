/*
 * Fills a job from the command line, and judges from environment variables whether a window can be
 * opened.
 */
#include "form/startup.h"

#include <string_view>

namespace sw {

bool applyCommandLine(const std::vector<std::string>& args, JobSettings& job)
{
    // An empty list counts as no arguments; subtracting 1 from its unsigned size would wrap to a
    // huge number.
    const std::size_t count = args.empty() ? 0 : args.size() - 1;
    if (count < 4)
        return false;
    job.startDir = args[1];
    job.insertFile = args[2];
    job.startMarker = args[3];
    job.endMarker = args[4];
    // With exactly four arguments the job keeps the masks it had.
    if (count > 4)
        job.masks.assign(args.begin() + 5, args.end());
    return true;
}

bool displayLikelyAvailable(const EnvLookup& getenv)
{
    auto isSet = [&](const char* name) {
        const char* value = getenv(name);
        // A variable set to nothing counts as not set.
        return value && *value;
    };
    const char* requested = getenv("QT_QPA_PLATFORM");
    std::string_view list = requested ? requested : "";
    if (list.empty()) // Qt's own choice: X11, or Wayland in a Wayland session
        return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");

    // Qt tries a list such as "wayland;xcb" in order; options follow a ':'.
    for (;;) {
        // With "wayland;xcb" and only DISPLAY set, the first pass fails on "wayland", eight
        // characters are dropped, and the second finds "xcb" and succeeds.
        const std::size_t end = list.find(';');
        std::string_view platform = list.substr(0, end);
        platform = platform.substr(0, platform.find(':'));
        if (platform == "xcb") {
            if (isSet("DISPLAY"))
                return true;
        } else if (platform.starts_with("wayland")) {
            if (isSet("WAYLAND_DISPLAY"))
                return true;
        } else if (!platform.empty()) {
            return true; // offscreen, minimal, vnc, eglfs, ...: no display needed
        }
        // An empty entry, as after a trailing ';', decides nothing; the answer is false once no
        // entry is left.
        if (end == std::string_view::npos)
            return false;
        list.remove_prefix(end + 1);
    }
}

std::string noDisplayMessage(const std::string& reason)
{
    std::string line = "splicewright: cannot open a window: no display is available";
    if (!reason.empty())
        line += " (" + reason + ")";
    line += "; splicewright-cli runs the same job without one";
    return line;
}

} // namespace sw
