// Folders held open: below the start folder nothing is opened through a
// link or out of it. POSIX only: Windows opens folders by path, as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/folderhandle.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

using sw::plat::FolderHandle;
using sw::test::TempDir;

namespace {

#ifndef _WIN32

TEST(FolderHandle, OpensBelowTheStartOnlyWithoutLinks)
{
    TempDir dir;
    dir.mkdir("start/real/inner");
    dir.mkdir("outside");
    ASSERT_TRUE(sw::test::makeSymlink(dir.file("outside"), dir.file("start/link"), true));
    ASSERT_TRUE(sw::test::makeSymlink("real", dir.file("start/real/self"), true));
    FolderHandle start;
    ASSERT_EQ(start.openStart(dir.file("start")), 0);
    EXPECT_EQ(start.path(), dir.file("start") + "/");

    struct Row {
        const char* relative;
        bool opens;
    };
    for (const Row& row : {Row{"", true}, Row{"real", true}, Row{"real/inner", true}, Row{"link", false},
                           Row{"real/self/inner", false}, Row{"..", false}, Row{"real/../../outside", false}}) {
        SCOPED_TRACE(row.relative);
        FolderHandle below;
        const int err = start.openBeneath(row.relative, below);
        EXPECT_EQ(err == 0, row.opens) << err;
        EXPECT_EQ(below.isOpen(), row.opens);
    }
    FolderHandle inner;
    ASSERT_EQ(start.openBeneath("real/inner", inner), 0);
    EXPECT_EQ(inner.path(), dir.file("start/real/inner") + "/");

    // One name at a time, as the walk goes: a link is never a folder.
    FolderHandle child;
    EXPECT_EQ(start.openChild("real", child), 0);
    EXPECT_EQ(child.path(), dir.file("start/real") + "/");
    FolderHandle viaLink;
    EXPECT_NE(start.openChild("link", viaLink), 0);
    EXPECT_FALSE(viaLink.isOpen());
}

TEST(FolderHandle, TheStartFolderMayBeALink)
{
    // The user named it: a link there is followed, and its real path kept
    // for telling which links lead out.
    TempDir dir;
    dir.mkdir("site");
    ASSERT_TRUE(sw::test::makeSymlink(dir.file("site"), dir.file("alias"), true));
    FolderHandle start;
    ASSERT_EQ(start.openStart(dir.file("alias")), 0);
    EXPECT_EQ(start.path(), dir.file("alias") + "/");
    EXPECT_EQ(start.realPath(), std::filesystem::canonical(dir.file("site")).string() + "/");
}

#endif

} // namespace
