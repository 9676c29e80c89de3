// What the file layers of each system ask of the test seam.
#pragma once

#include <cstddef>

#include "os/faultinject.h"

namespace sw::plat::testing {

// True, with the error to fail with, when a test armed a failure at `point`
// (each call counts one of the armed times down).
bool takeFault(FaultPoint point, int& osError);

// The most bytes one write may put out; 0 for no limit.
std::size_t writeLimit();

} // namespace sw::plat::testing
