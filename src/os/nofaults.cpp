// The programs' side of the fault points: every call goes ahead.
#include "os/faultpoint.h"

namespace sw::plat {

bool faultAt(FaultPoint, int&) noexcept { return false; }

std::size_t writeLimit() noexcept { return 0; }

} // namespace sw::plat
