// The tests' side of the fault points (os/faultpoint.h): makes chosen system
// calls of a page's replacement fail with a chosen error, or write less than
// asked, so tests can show that a failed replacement leaves the original
// intact; and makes a directory search fail to open or read a folder, and
// counts them. Linked into the tests only; the programs link a definition
// that never fails.
#pragma once

#include <cstddef>

#include "os/faultpoint.h"

namespace sw::plat::testing {

using sw::plat::FaultPoint;

// After `after` calls at `point` that pass, the next `times` calls fail with
// `osError` (a negative count: every call until cleared).
void injectFault(FaultPoint point, int osError, int times = -1, int after = 0);

// Counts the calls at every point from now until cleared.
void countCalls();
// The calls at `point` counted since countCalls.
int callsAt(FaultPoint point);

// Each write puts out at most `bytes` bytes (0: no limit), as a pipe or a
// full disk may.
void limitWriteSize(std::size_t bytes);

// Disarms everything.
void clearFaults();

// Disarms everything when the scope ends.
struct FaultScope {
    FaultScope() = default;
    ~FaultScope() { clearFaults(); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

} // namespace sw::plat::testing
