// A job with several blocks, as a job file kept with a site describes it:
// one start folder, and for each block its insert file, its two markers and
// the masks of the pages it goes into. A page that several blocks hit gets
// all of them, in the job's order, in one read and one replacement.
#pragma once

#include <string>
#include <vector>

#include "core/jobsettings.h"

namespace sw {

struct JobBlock {
    std::string insertFile;
    std::string startMarker;
    std::string endMarker;
    std::vector<std::string> masks;    // file-name wildcards, as in JobSettings
    std::vector<std::string> excludes; // this block's own, beside the job's
    int line = 0;                      // where the block begins in its job file (0: none)

    bool operator==(const JobBlock&) const = default;
};

struct Job {
    std::string startDir;
    // A pattern without '/' matches a file or folder name anywhere under the
    // start folder; one with '/' the path relative to it ("**" spans folders).
    std::vector<std::string> excludes;
    LineEnds lineEnds = LineEnds::Keep;
    std::vector<JobBlock> blocks;
    std::string source; // the job file it came from; empty for a job given on the command line

    bool operator==(const Job&) const = default;
};

} // namespace sw
