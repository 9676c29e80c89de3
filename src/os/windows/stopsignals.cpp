#include "os/stopsignals.h"

#include <windows.h>

#include <csignal>

#include "os/stopsignals_internal.h"

namespace sw::plat {

namespace {

// The console's events, reported as the signals they stand for.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        reportStopSignal(SIGINT);
        return TRUE;
    case CTRL_BREAK_EVENT:
        reportStopSignal(SIGTERM);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        reportStopSignal(1); // as a hang-up
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void installStopHandlers() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void removeStopHandlers() noexcept { ::SetConsoleCtrlHandler(onConsoleEvent, FALSE); }

} // namespace sw::plat
