#include "form/runproblems.h"

namespace sw {

ProblemShown showProblem(const RunLog::Problem& p, bool boxShown)
{
    ProblemShown shown;
    // The box texts were written for a box; in the Log they read as the
    // other problem lines do.
    shown.logLine = p.modal && p.text.rfind("ERR: ", 0) != 0 ? "ERR: " + p.text : p.text;
    if (!p.reason.empty() && p.text.find(p.reason) == std::string::npos)
        shown.logLine += " (" + p.reason + ")";
    shown.box = p.modal && !boxShown;
    return shown;
}

} // namespace sw
