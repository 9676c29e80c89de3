// The batch run: for every mask of the job, in list order, let the finder
// list the matching entries under the start directory and splice each file.
// An input/output error from the splice ends the whole run and propagates.
#pragma once

#include <string>

#include "findfile.h"
#include "jobsettings.h"
#include "runview.h"

namespace sw {

inline constexpr const char* kMsgStartDirNotFound = "Start directory not found: ";

// Clears both lists, then runs the job. Folder entries are skipped. A start
// directory that names no existing folder processes nothing and shows one
// modal message.
void RunBatch(const JobSettings& job, TFindFile& ff, RunView& view);

} // namespace sw
