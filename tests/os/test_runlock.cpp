// The run lock: runs whose trees overlap exclude each other, runs on
// separate trees do not. The second run is tried on a thread of its own: a
// lock belongs to one run, not to the process.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "os/runlock.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

namespace {

// Whether a run on another thread gets the lock now (and lets it go).
bool freeForAnotherRun(const std::string& startDir)
{
    bool taken = false;
    std::thread([&] {
        sw::plat::RunLock lock;
        taken = lock.tryTake(startDir);
    }).join();
    return taken;
}

TEST(RunLock, OverlappingTreesExcludeEachOther)
{
    sw::test::TempDir dir;
    dir.mkdir("site/sub/deep");
    dir.mkdir("site/other");
    dir.mkdir("elsewhere");
    const struct {
        const char* held;
        const char* tried;
        bool free;
        bool freeOnWindows; // which does not see a run below the tried folder
    } rows[] = {
        {"site", "site", false, false},
        {"site", "site/sub/deep", false, false},
        {"site/sub/deep", "site", false, true},
        {"site/sub", "site/sub/deep/..", false, false}, // the folder, not its name
        {"site/sub", "site/other", true, true},
        {"site/sub/deep", "site/other", true, true},
        {"site", "elsewhere", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.held) + " held, " + row.tried + " tried");
        {
            sw::plat::RunLock held;
            ASSERT_TRUE(held.tryTake(dir.file(row.held)));
            const bool free = sw::test::kWindows ? row.freeOnWindows : row.free;
            EXPECT_EQ(freeForAnotherRun(dir.file(row.tried)), free);
            // A run that did not get the lock holds nothing of it afterwards.
            EXPECT_EQ(freeForAnotherRun(dir.file(row.tried)), free);
        }
        // The lock went with its object.
        EXPECT_TRUE(freeForAnotherRun(dir.file(row.held)));
    }
}

} // namespace
