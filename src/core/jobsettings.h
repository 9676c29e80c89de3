// The five values that define a run. The main window holds them in its
// controls; the engine, the settings store and the command line exchange
// them in this form.
#pragma once

#include <string>
#include <vector>

namespace sw {

struct JobSettings {
    std::string startDir;
    std::string insertFile;
    std::string startMarker;
    std::string endMarker;
    std::vector<std::string> masks; // in list order, duplicates allowed

    bool operator==(const JobSettings&) const = default;
};

} // namespace sw
