// The count of files a run from the window would find, for the question
// before a very large run.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/findfile.h"
#include "form/runsize.h"
#include "support/testsupport.h"

namespace {

class RunSize : public ::testing::Test {
protected:
    RunSize()
    {
        // Extensions that no mask here could match on any system by another
        // name (a short name on Windows).
        for (const char* page : {"a.htm", "b.inc", "c.php", "sub/d.htm", "sub/deeper/e.htm", "notes.txt"})
            tmp.write(std::string("site/") + page, "x");
        tmp.mkdir("site/folder.htm"); // a folder that matches counts for nothing
        like.SetFileAttr(sw::TFileAttr{sw::TFileAttrKind::ffaAnyFile});
        like.SetInSubFolders(true);
    }

    sw::JobSettings job(std::vector<std::string> masks) const
    {
        return sw::JobSettings{tmp.file("site"), "/ins.htm", "<s>", "<e>", std::move(masks)};
    }

    sw::test::TempDir tmp;
    sw::TFindFile like;
};

TEST_F(RunSize, CountsTheFilesEachMaskFindsInTheWholeTree)
{
    struct Row {
        std::vector<std::string> masks;
        std::uint64_t found;
    };
    const Row rows[] = {
        {{"*.htm", "*.php"}, 4},
        {{"*.htm"}, 3},
        {{"*.htm", "*.htm"}, 6}, // the run checks such a page twice
        {{"*.none"}, 0},
        {{}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.masks.empty() ? "no masks" : row.masks[0]);
        EXPECT_EQ(sw::countFilesFound(job(row.masks), like, nullptr, 1000), row.found);
    }
    // Without subfolders, only the start folder's own.
    like.SetInSubFolders(false);
    EXPECT_EQ(sw::countFilesFound(job({"*.htm"}), like, nullptr, 1000), 1u);
}

TEST_F(RunSize, EndsOnceEnoughAreFoundOrWhenStopped)
{
    // Past the bound after the first mask: the second is not walked.
    EXPECT_EQ(sw::countFilesFound(job({"*.htm", "*.php"}), like, nullptr, 2), 3u);
    const std::atomic<bool> stop{true};
    EXPECT_EQ(sw::countFilesFound(job({"*.htm", "*.php"}), like, &stop, 1000), 0u);
}

TEST(RunSizeQuestion, NamesTheCountInGroupsAndTheFolder)
{
    EXPECT_EQ(sw::manyFilesQuestion("/srv/", 123456),
              "The masks find 123,456 files under \"/srv/\". The run would change every one of them that holds both "
              "markers.\n\nRun the job there?");
}

} // namespace
