#include "os/stopsignals.h"

#include <csignal>

#include "os/stopsignals_internal.h"

namespace sw::plat {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

extern "C" void onStopSignal(int signal) { reportStopSignal(signal); }

} // namespace

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted reads and writes: the run checks the flag itself,
    // and none of its waits blocks for longer than a tenth of a second
    // without looking at it (a FIFO is polled, locks are tried without
    // waiting), so a restarted call never keeps a stop waiting.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

void removeStopHandlers() noexcept
{
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

} // namespace sw::plat
