// A preview through its run view: each page that would change listed once,
// with the diff the tool gives, and nothing written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/batchrun.h"
#include "form/preview.h"
#include "support/testsupport.h"

namespace {

using sw::test::TempDir;

// Runs a batch with writing turned off over a small tree, then asks the preview for its pages,
// plan and diffs. The log is built from both the view and the preview, and the run gets the
// preview's plan through its options, so the checks have to wait until RunBatch returns. Reading a
// page back at the end shows that the disk still holds the old text.
TEST(JobPreview, ListsEachPageOnceWithItsDiffAndWritesNothing)
{
    TempDir dir;
    dir.write("ins.txt", "new\n");
    dir.write("a.htm", "top\n<s>old<e>\nend\n");
    dir.write("sub/b.htm", "<s>x<e>");
    dir.write("c.htm", "<s>new\r\n<e>\r\n"); // up to date
    const sw::JobSettings job{dir.path(), dir.file("ins.txt"), "<s>", "<e>", {"*.htm", "a.*"}};
    sw::TFindFile ff;
    ff.SetFileAttr({sw::TFileAttrKind::ffaAnyFile});
    ff.SetInSubFolders(true);

    sw::JobPreview preview(job);
    sw::test::RecordingView view;
    sw::PreviewLog log(view, preview);
    sw::RunOptions options;
    options.writeNothing = true;
    // This is a pointer into preview, which therefore has to live until the run is over.
    options.record = &preview.plan();
    sw::RunBatch(job, ff, log, options);

    // a.htm comes under both masks, and is listed once.
    const std::vector<std::string> pages{dir.file("a.htm"), dir.file("sub/b.htm")};
    EXPECT_EQ(view.filesChanged, pages);
    EXPECT_EQ(preview.pages(), pages);
    EXPECT_EQ(preview.plan().size(), 2u);
    // Even "top" and "end" count as changed, because the new page ends its lines with CR LF where
    // the old one had LF: three lines go out and four come in.
    EXPECT_EQ(preview.diff(dir.file("a.htm")), "--- a/a.htm\n+++ b/a.htm\n"
                                               "@@ -1,3 +1,4 @@\n"
                                               "-top\n-<s>old<e>\n-end\n"
                                               "+top\r\n+<s>new\r\n+<e>\r\n+end\r\n");
    EXPECT_EQ(preview.diff(dir.file("sub/b.htm")), "--- a/sub/b.htm\n+++ b/sub/b.htm\n"
                                                   "@@ -1 +1,2 @@\n"
                                                   "-<s>x<e>\n\\ No newline at end of file\n"
                                                   "+<s>new\r\n+<e>\r\n");
    EXPECT_EQ(preview.diff(dir.file("c.htm")), "");
    EXPECT_EQ(dir.read("a.htm"), "top\n<s>old<e>\nend\n");
}

} // namespace
