// The test seam of the file layers. When nothing is armed, each question
// costs one load and compare.
#include "faultinject_internal.h"

namespace sw::plat::testing {

namespace {

struct Fault {
    int osError = 0;
    int times = 0; // < 0: always
};

constexpr int kFaultPoints = 7;
Fault g_faults[kFaultPoints];
std::size_t g_writeLimit = 0;
bool g_armed = false;

} // namespace

void injectFault(FaultPoint point, int osError, int times)
{
    g_faults[static_cast<int>(point)] = Fault{osError, times};
    g_armed = true;
}

void limitWriteSize(std::size_t bytes)
{
    g_writeLimit = bytes;
    g_armed = true;
}

void clearFaults()
{
    for (Fault& f : g_faults)
        f = Fault{};
    g_writeLimit = 0;
    g_armed = false;
}

bool takeFault(FaultPoint point, int& osError)
{
    if (!g_armed)
        return false;
    Fault& f = g_faults[static_cast<int>(point)];
    if (f.times == 0)
        return false;
    if (f.times > 0)
        --f.times;
    osError = f.osError;
    return true;
}

std::size_t writeLimit() { return g_armed ? g_writeLimit : 0; }

} // namespace sw::plat::testing
