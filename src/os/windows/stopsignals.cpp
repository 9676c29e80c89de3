#include "os/stopsignals.h"

#include <windows.h>

#include <csignal>
#include <stdexcept>

namespace sw::plat {

namespace {

std::atomic<bool>* g_stop = nullptr;
std::atomic<int> g_received{0};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    int signal = 0;
    switch (event) {
    case CTRL_C_EVENT:
        signal = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        signal = SIGTERM;
        break;
    case CTRL_CLOSE_EVENT:
        signal = 1; // as a hang-up
        break;
    default:
        return FALSE;
    }
    int none = 0;
    g_received.compare_exchange_strong(none, signal);
    if (g_stop)
        g_stop->store(true);
    return TRUE;
}

} // namespace

StopSignals::StopSignals(std::atomic<bool>& stop)
{
    if (g_stop)
        throw std::logic_error("StopSignals: one at a time");
    g_stop = &stop;
    g_received = 0;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignals::~StopSignals()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    g_stop = nullptr;
}

int StopSignals::received() noexcept { return g_received.load(); }

} // namespace sw::plat
