// The run lock: runs whose trees overlap exclude each other, runs on
// separate trees do not (on Windows, where runs on one volume take turns,
// every tree here overlaps). The second run is tried on a thread of its
// own: a lock belongs to one run, not to the process.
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
    } rows[] = {
        {"site", "site", false},
        {"site", "site/sub/deep", false},
        {"site/sub/deep", "site", false},
        {"site/sub", "site/sub/deep/..", false}, // the folder, not its name
        {"site/sub", "site/other", true},
        {"site/sub/deep", "site/other", true},
        {"site", "elsewhere", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.held) + " held, " + row.tried + " tried");
        {
            sw::plat::RunLock held;
            ASSERT_TRUE(held.tryTake(dir.file(row.held)));
            EXPECT_EQ(freeForAnotherRun(dir.file(row.tried)), row.free && !sw::test::kWindows);
            // A run that did not get the lock holds nothing of it afterwards.
            EXPECT_EQ(freeForAnotherRun(dir.file(row.tried)), row.free && !sw::test::kWindows);
        }
        // The lock went with its object.
        EXPECT_TRUE(freeForAnotherRun(dir.file(row.held)));
    }
}

} // namespace
