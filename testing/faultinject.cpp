// The fault points as the tests arm them. When nothing is armed, each
// question costs one load and compare.
#include "testing/faultinject.h"

namespace sw::plat {
namespace testing {

namespace {

// As initialised, times is 0 and the point never fails.
struct Fault {
    int osError = 0;
    int times = 0; // < 0: always
    int after = 0; // calls that pass first
};

// Relies on ReadFolder being the last enumerator; one added after it would index past both arrays.
constexpr int kFaultPoints = static_cast<int>(FaultPoint::ReadFolder) + 1;
Fault g_faults[kFaultPoints];
int g_calls[kFaultPoints];
std::size_t g_writeLimit = 0;
bool g_armed = false;

} // namespace

void injectFault(FaultPoint point, int osError, int times, int after)
{
    g_faults[static_cast<int>(point)] = Fault{osError, times, after};
    g_armed = true;
}

void countCalls()
{
    for (int& n : g_calls)
        n = 0;
    // Arms without any fault, because faultAt counts nothing while disarmed.
    g_armed = true;
}

int callsAt(FaultPoint point) { return g_calls[static_cast<int>(point)]; }

void limitWriteSize(std::size_t bytes)
{
    g_writeLimit = bytes;
    g_armed = true;
}

void clearFaults()
{
    for (Fault& f : g_faults)
        f = Fault{};
    for (int& n : g_calls)
        n = 0;
    g_writeLimit = 0;
    g_armed = false;
}

} // namespace testing

using testing::g_armed;
using testing::g_calls;
using testing::g_faults;
using testing::g_writeLimit;
using testing::Fault;

bool faultAt(FaultPoint point, int& osError) noexcept
{
    if (!g_armed)
        return false;
    // Counted before the outcome is decided, so passing and failing calls both count.
    ++g_calls[static_cast<int>(point)];
    Fault& f = g_faults[static_cast<int>(point)];
    if (f.times == 0)
        return false;
    // With after 2 and times 1, calls one and two pass, the third fails and later ones pass.
    if (f.after > 0) {
        --f.after;
        return false;
    }
    // A negative count is left as it is, so it never runs out.
    if (f.times > 0)
        --f.times;
    osError = f.osError;
    return true;
}

std::size_t writeLimit() noexcept { return g_armed ? g_writeLimit : 0; }

} // namespace sw::plat
