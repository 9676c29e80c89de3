// The run lock: runs whose trees overlap exclude each other, runs on
// separate trees do not. Each lock is a run of its own here: on POSIX the
// folder locks of two objects conflict within one process as between two.
#include <gtest/gtest.h>

#include <string>

#include "os/runlock.h"
#include "support/testsupport.h"

namespace {

#ifndef _WIN32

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
        {"site/sub", "site/sub/./deep/..", false}, // the folder, not its name
        {"site/sub", "site/other", true},
        {"site/sub/deep", "site/other", true},
        {"site", "elsewhere", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.held) + " held, " + row.tried + " tried");
        sw::plat::RunLock held;
        ASSERT_TRUE(held.tryTake(dir.file(row.held)));
        {
            sw::plat::RunLock second;
            EXPECT_EQ(second.tryTake(dir.file(row.tried)), row.free);
        }
        // A run that did not get the lock holds nothing of it afterwards.
        sw::plat::RunLock third;
        EXPECT_EQ(third.tryTake(dir.file(row.tried)), row.free);
    }
    // Each lock went with its object.
    sw::plat::RunLock again;
    EXPECT_TRUE(again.tryTake(dir.file("site/sub")));
}

#endif

} // namespace
