#include "os/stopsignals.h"

#include <stdexcept>

#include "os/stopsignals_internal.h"

namespace sw::plat {

namespace {

// Read by a signal handler (or, on Windows, by the system's own thread):
// only lock-free atomics may be touched there.
std::atomic<std::atomic<bool>*> g_stop{nullptr};
std::atomic<int> g_received{0};

static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

} // namespace

void reportStopSignal(int signal) noexcept
{
    int none = 0;
    g_received.compare_exchange_strong(none, signal);
    if (std::atomic<bool>* stop = g_stop.load())
        stop->store(true);
}

StopSignals::StopSignals(std::atomic<bool>& stop)
{
    std::atomic<bool>* none = nullptr;
    if (!g_stop.compare_exchange_strong(none, &stop))
        throw std::logic_error("StopSignals: one at a time");
    g_received = 0;
    installStopHandlers();
}

StopSignals::~StopSignals()
{
    removeStopHandlers();
    g_stop = nullptr;
}

int StopSignals::received() noexcept { return g_received.load(); }

} // namespace sw::plat
