#include "os/stopsignals.h"

#include <csignal>
#include <stdexcept>

namespace sw::plat {

namespace {

std::atomic<bool>* g_stop = nullptr;
volatile std::sig_atomic_t g_received = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only touch lock-free atomics");

extern "C" void onStopSignal(int signal)
{
    if (g_received == 0)
        g_received = signal;
    if (g_stop)
        g_stop->store(true);
}

} // namespace

StopSignals::StopSignals(std::atomic<bool>& stop)
{
    if (g_stop)
        throw std::logic_error("StopSignals: one at a time");
    g_stop = &stop;
    g_received = 0;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted reads and writes: the run checks the flag itself.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals()
{
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_stop = nullptr;
}

int StopSignals::received() noexcept { return g_received; }

} // namespace sw::plat
