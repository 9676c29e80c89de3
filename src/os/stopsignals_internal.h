// The two halves of StopSignals. The portable one (stopsignals.cpp) keeps the
// flag to set and the first signal that came; each system's (unix/,
// windows/) installs the handlers, which report through reportStopSignal.
#pragma once

namespace sw::plat {

// Notes the signal (the first one is kept) and sets the flag. Safe in a
// signal handler and from any thread.
void reportStopSignal(int signal) noexcept;

// Installs the system's handlers; removeStopHandlers puts the previous ones
// back.
void installStopHandlers();
void removeStopHandlers() noexcept;

} // namespace sw::plat
