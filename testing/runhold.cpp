// The tests' side of the run hold: the test build of splicewright-cli waits
// once, after as many pages as SPLICEWRIGHT_TEST_HOLD_AFTER says (saying so
// on standard error), until it is asked to stop or the file that
// SPLICEWRIGHT_TEST_HOLD_RELEASE names exists (then the run goes on).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>

#include "app/runhold.h"

namespace sw::cli {

void holdRun(std::uint64_t checked, const std::atomic<bool>& stop) noexcept
{
    static std::uint64_t holdAfter = [] {
        const char* value = std::getenv("SPLICEWRIGHT_TEST_HOLD_AFTER");
        return value ? std::strtoull(value, nullptr, 10) : 0;
    }();
    // (A run may skip a count while its writer is busy.)
    if (holdAfter == 0 || checked < holdAfter)
        return;
    holdAfter = 0;
    // Standard output first, so that the two streams read in order.
    std::fflush(stdout);
    std::fputs("splicewright: holding for a test\n", stderr);
    const char* release = std::getenv("SPLICEWRIGHT_TEST_HOLD_RELEASE");
    struct stat st {};
    for (int i = 0; i < 3000 && !stop.load() && !(release && ::stat(release, &st) == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace sw::cli
