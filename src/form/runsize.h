// How large a run started from the window would be, for the question asked
// before a run over a very large tree: the files its masks find, counted by
// the same walks the run makes. A job typed on the command line is never
// asked about.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/jobsettings.h"

namespace sw {

class TFindFile;

// A run that finds more files than this asks first.
inline constexpr std::uint64_t kConfirmFilesAbove = 100000;

// The files (not folders) the job's masks find under its start folder, a
// file found by two masks counted twice, as the run will check it twice.
// Counting ends early once more than `enough` are found, or when `stop` is
// set. The finder is set up like `like`.
std::uint64_t countFilesFound(const JobSettings& job, const TFindFile& like, const std::atomic<bool>* stop,
                              std::uint64_t enough);

std::string manyFilesQuestion(const std::string& startDir, std::uint64_t found);

} // namespace sw
