// Stopping a run from outside: SIGINT, SIGTERM and SIGHUP (on Windows the
// console's Ctrl+C, Ctrl+Break and close events) set a flag that the run
// looks at between pages, so the page in hand is finished or abandoned
// cleanly instead of the process dying with a temporary file in the site.
#pragma once

#include <atomic>

namespace sw::plat {

// Catches the signals while the object lives and restores the previous
// handlers after. One at a time per process.
class StopSignals {
public:
    explicit StopSignals(std::atomic<bool>& stop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The number of the first signal that came (SIGINT 2, SIGTERM 15,
    // SIGHUP 1), 0 when none did.
    static int received() noexcept;
    // The shell's status for a process ended by that signal: 128 + number.
    static int exitStatus() noexcept { return 128 + received(); }
};

} // namespace sw::plat
