// The program's side of the run hold: a run never waits.
#include "app/runhold.h"

namespace sw::cli {

void holdRun(std::uint64_t, const std::atomic<bool>&) noexcept {}

} // namespace sw::cli
