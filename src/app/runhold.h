// Where a test may hold a command-line run between pages, so that it can stop
// the run at a known point. splicewright-cli links a definition that does
// nothing (app/nohold.cpp); only a build of it for the tests links one that
// holds (testing/).
#pragma once

#include <atomic>
#include <cstdint>

namespace sw::cli {

// Called between the pages of a run that writes (RunLog::betweenPages) with
// the pages checked so far, while the pages handed over go on to their
// places; may wait until `stop` is set.
void holdRun(std::uint64_t checked, const std::atomic<bool>& stop) noexcept;

} // namespace sw::cli
