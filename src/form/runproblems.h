// How the problems of a run reach the user in a window. A run over a tree
// that cannot be written would open one modal box per page, so only the
// first problem of a run that asks for a box gets one; every problem, that
// one too, gets a Log line that carries the system's reason, so that the
// Log alone says what went wrong with each page (whose path is the line
// before).
#pragma once

#include <string>

#include "core/runlog.h"

namespace sw {

struct ProblemShown {
    std::string logLine;
    bool box = false; // show p.text in the modal box as well
};

// `boxShown`: a box has been shown for this run already.
ProblemShown showProblem(const RunLog::Problem& p, bool boxShown);

} // namespace sw
