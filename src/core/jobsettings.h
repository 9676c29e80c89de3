// The values that define a run. The main window holds them in its controls;
// the engine, the settings store and the command line exchange them in this
// form.
#pragma once

#include <string>
#include <vector>

namespace sw {

// What a rewritten page's line breaks become.
//   CrLf: every line break of the page CR LF, and one CR LF at the end (the
//         desktop program's way, and its default).
//   Keep: every byte outside the replaced region stays as it was; the insert
//         text's lines each end with the page's own first line break (CR LF
//         in a page without one).
enum class LineEnds { CrLf, Keep };

struct JobSettings {
    std::string startDir;
    std::string insertFile;
    std::string startMarker;
    std::string endMarker;
    std::vector<std::string> masks; // in list order, duplicates allowed
    LineEnds lineEnds = LineEnds::CrLf;

    bool operator==(const JobSettings&) const = default;
};

} // namespace sw
