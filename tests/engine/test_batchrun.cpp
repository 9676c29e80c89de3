// The batch run over a small tree: which files are spliced, in which order,
// what the lists show, and how an input/output error ends the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/batchrun.h"
#include "core/errors.h"
#include "engine/splice.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

using namespace std::string_literals;
using sw::test::RecordingView;
using sw::test::TempDir;

namespace {

const std::string kPage = "<s>old<e>";
const std::string kSpliced = "<s>new\r\n<e>\r\n";

class BatchRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("ins.txt", "new\n");
        job.startDir = dir.path();
        job.insertFile = dir.file("ins.txt");
        job.startMarker = "<s>";
        job.endMarker = "<e>";
        ff.SetFileAttr({sw::TFileAttrKind::ffaAnyFile});
        ff.SetInSubFolders(true);
    }
    std::string p(const std::string& relative) const { return dir.file(relative); }

    TempDir dir;
    sw::JobSettings job;
    sw::TFindFile ff;
    RecordingView view;
};

TEST_F(BatchRun, EmptyMaskListOnlyClearsTheLists)
{
    dir.write("a.htm", kPage);
    sw::RunBatch(job, ff, view);
    EXPECT_EQ(view.events, (std::vector<std::string>{"clearFilesChanged", "clearLog"}));
    EXPECT_EQ(dir.read("a.htm"), kPage);
}

TEST_F(BatchRun, MasksInOrderFilesInFinderOrder)
{
    dir.write("b.htm", kPage);
    dir.write("A.html", "no markers");
    dir.write("sub/c.php", kPage);
    dir.write("style.css", kPage);
    job.masks = {"*.htm?", "*.nothing", "*.php"};
    sw::RunBatch(job, ff, view);
    EXPECT_EQ(view.events,
              (std::vector<std::string>{"clearFilesChanged", "clearLog", "log:" + p("A.html"),
                                        std::string("log:") + sw::kLogNoStartMarker, "log:" + p("b.htm"),
                                        "changed:" + p("b.htm"), "log:" + p("sub/c.php"), "changed:" + p("sub/c.php")}));
    EXPECT_EQ(dir.read("b.htm"), kSpliced);
    EXPECT_EQ(dir.read("sub/c.php"), kSpliced);
    EXPECT_EQ(dir.read("style.css"), kPage);
}

TEST_F(BatchRun, FileMatchingTwoMasksIsSplicedTwice)
{
    dir.write("a.htm", kPage);
    job.masks = {"*.htm?", "*.htm"};
    sw::RunBatch(job, ff, view);
    EXPECT_EQ(view.filesChanged, (std::vector<std::string>{p("a.htm"), p("a.htm")}));
    EXPECT_EQ(view.log, (std::vector<std::string>{p("a.htm"), p("a.htm")}));
    EXPECT_EQ(dir.read("a.htm"), kSpliced);
}

TEST_F(BatchRun, AStopDuringTheSearchEndsTheRunWithItsLine)
{
    // The flag is up before the first folder is listed: nothing is found,
    // and the run still says that it was stopped.
    dir.write("a.htm", kPage);
    job.masks = {"*.htm", "*.htm"};
    const std::atomic<bool> stop{true};
    sw::RunOptions options;
    options.stop = &stop;
    const sw::RunSummary summary = sw::RunBatch(job, ff, view, options);
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.checked, 0u);
    EXPECT_EQ(view.events, (std::vector<std::string>{"clearFilesChanged", "clearLog", std::string("log:") + sw::kLogRunStopped}));
    EXPECT_EQ(dir.read("a.htm"), kPage);
}

TEST_F(BatchRun, FoldersAreSkippedSilently)
{
    dir.write("a.htm", kPage);
    dir.write("folder.d/b.txt", kPage);
    job.masks = {"*.*"};
    sw::RunBatch(job, ff, view);
    EXPECT_TRUE(view.messages.empty());
    // The insert file matches "*.*" too: it has no markers.
    EXPECT_EQ(view.log, (std::vector<std::string>{p("a.htm"), p("ins.txt"), sw::kLogNoStartMarker,
                                                  p("folder.d/b.txt")}));
    EXPECT_EQ(view.filesChanged, (std::vector<std::string>{p("a.htm"), p("folder.d/b.txt")}));
}

TEST_F(BatchRun, MissingStartDirectoryProcessesNothing)
{
    dir.write("a.htm", kPage);
    ff.SetPath(dir.path()); // an earlier run's folder must not be used
    job.masks = {"*.htm"};
    for (const std::string& missing : {p("nope"), std::string()}) {
        job.startDir = missing;
        RecordingView v;
        sw::RunBatch(job, ff, v);
        EXPECT_EQ(v.events, (std::vector<std::string>{"clearFilesChanged", "clearLog",
                                                      std::string("message:") + sw::kMsgStartDirNotFound + missing}));
    }
    EXPECT_EQ(dir.read("a.htm"), kPage);
}

TEST_F(BatchRun, MissingInsertFileEndsTheRunAtTheFirstSplice)
{
    dir.write("1.htm", "no markers");
    dir.write("2.htm", kPage);
    dir.write("3.htm", kPage);
    dir.write("4.php", kPage);
    job.insertFile = dir.file("missing.txt");
    job.masks = {"*.htm", "*.php"};
    try {
        sw::RunBatch(job, ff, view);
        FAIL() << "the run went on";
    } catch (const sw::EInOutError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_STREQ(e.what(), "File not found");
    }
    EXPECT_EQ(view.log, (std::vector<std::string>{p("1.htm"), sw::kLogNoStartMarker, p("2.htm")}));
    EXPECT_TRUE(view.filesChanged.empty());
    EXPECT_EQ(dir.read("2.htm"), kPage);
    EXPECT_EQ(dir.read("3.htm"), kPage);
    EXPECT_EQ(dir.read("4.php"), kPage);
}

// Removes the insert file as soon as the first file is listed as changed
// (after the insert text was read for it).
class InsertVanishes : public RecordingView {
public:
    explicit InsertVanishes(std::string insert) : m_insert(std::move(insert)) {}
    void addFilesChanged(const std::string& line) override
    {
        RecordingView::addFilesChanged(line);
        std::remove(m_insert.c_str());
    }

private:
    std::string m_insert;
};

TEST_F(BatchRun, InsertFileIsReadOnceForTheWholeRun)
{
    dir.write("a.htm", kPage);
    dir.write("b.htm", kPage);
    dir.write("c.php", kPage);
    job.masks = {"*.htm", "*.php"};
    InsertVanishes v(job.insertFile);
    const sw::RunSummary summary = sw::RunBatch(job, ff, v);
    EXPECT_EQ(v.filesChanged, (std::vector<std::string>{p("a.htm"), p("b.htm"), p("c.php")}));
    for (const char* page : {"a.htm", "b.htm", "c.php"})
        EXPECT_EQ(dir.read(page), kSpliced) << page;
    EXPECT_EQ(summary.checked, 3u);
    EXPECT_EQ(summary.changed, 3u);
}

} // namespace

namespace {

// Pages are written in batches beside the run, but what the lists show
// comes in the run's order: a modal message waits for the pages before it,
// and a page that could not be replaced is not listed as changed.
TEST_F(BatchRun, LinesKeepTheRunsOrderAcrossBatchesAndMessages)
{
    dir.write("a.htm", kPage);
    dir.write("b.htm", kPage);
    dir.write("c.htm", "no markers");
    dir.write("d.htm", kPage);
    job.masks = {"*.htm"};
    sw::test::LockHolder reader(p("b.htm"), /*exclusive=*/false);
    class ChecksPagesAtMessage : public RecordingView {
    public:
        std::string page;
        std::string seen;
        void showMessage(const std::string& text) override
        {
            RecordingView::showMessage(text);
            seen = sw::test::readFile(page);
        }
    } v;
    v.page = p("a.htm");
    const sw::RunSummary summary = sw::RunBatch(job, ff, v);
    EXPECT_EQ(v.events, (std::vector<std::string>{
                            "clearFilesChanged", "clearLog", "log:" + p("a.htm"), "changed:" + p("a.htm"),
                            "log:" + p("b.htm"),
                            std::string("message:") + sw::kMsgCannotChange1 + p("b.htm") + sw::kMsgCannotChange2,
                            "log:" + p("c.htm"), std::string("log:") + sw::kLogNoStartMarker, "log:" + p("d.htm"),
                            "changed:" + p("d.htm")}));
    EXPECT_EQ(v.seen, kSpliced) << "the page before the message was written when it showed";
    EXPECT_EQ(summary.checked, 4u);
    EXPECT_EQ(summary.changed, 2u);
    EXPECT_EQ(summary.noMarkers, 1u);
    EXPECT_EQ(summary.problems, 1u);
}

// A stop request ends the run after the page in hand, with the stop line.
TEST_F(BatchRun, AStopEndsTheRunAfterThePageInHand)
{
    for (const char* name : {"a.htm", "b.htm", "c.htm"})
        dir.write(name, kPage);
    job.masks = {"*.htm"};
    std::atomic<bool> stop{false};
    class StopsAfterFirst : public RecordingView {
    public:
        std::atomic<bool>* stop = nullptr;
        void progress(const sw::RunSummary& soFar) override
        {
            if (soFar.checked == 1)
                *stop = true;
        }
    } v;
    v.stop = &stop;
    sw::RunOptions options;
    options.stop = &stop;
    const sw::RunSummary summary = sw::RunBatch(job, ff, v, options);
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(v.log, (std::vector<std::string>{p("a.htm"), sw::kLogRunStopped}));
    EXPECT_EQ(dir.read("a.htm"), kSpliced);
    EXPECT_EQ(dir.read("b.htm"), kPage);
    EXPECT_EQ(dir.read("c.htm"), kPage);
}

// ---- A job with several blocks ---------------------------------------------

// A menu in the header and a block in the footer, each with its insert
// file, masks and excludes; pages too large to hold go through the stream.
class JobRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("menu.txt", "M1\nM2\n");
        dir.write("foot.txt", "F\n");
        job.startDir = dir.file("site");
        job.excludes = {"vendor"};
        job.blocks = {{dir.file("menu.txt"), "<m>", "</m>", {"*.htm"}, {}, 3},
                      {dir.file("foot.txt"), "<f>", "</f>", {"*.htm", "*.php"}, {"old/*"}, 9}};
    }
    std::string p(const std::string& relative) const { return dir.file("site/" + relative); }

    TempDir dir;
    sw::Job job;
};

// Each page gets the blocks whose masks match it and whose excludes do not,
// once, in one replacement: it is listed once, with both blocks in place.
TEST_F(JobRun, EachPageGetsItsBlocksOnceInOneWalk)
{
    const std::string both = "<m>x</m>\n<p>\n<f>y</f>\n";
    // Blocks in the other order in the page, and the footer as the first.
    const std::string reversed = "<f></f>\n<m></m>\n";
    for (sw::LineEnds lineEnds : {sw::LineEnds::Keep, sw::LineEnds::CrLf}) {
        for (const std::size_t streamAbove : {sw::kStreamAbove, std::size_t{4}}) {
            const bool keep = lineEnds == sw::LineEnds::Keep;
            SCOPED_TRACE(std::string(keep ? "keep" : "crlf") + (streamAbove == 4 ? ", streamed" : ""));
            sw::test::removeTree(dir.file("site"));
            dir.write("site/both.htm", both);
            dir.write("site/rev.htm", reversed);
            dir.write("site/foot.php", both);
            dir.write("site/old/both.htm", both);
            dir.write("site/vendor/both.htm", both);
            job.lineEnds = lineEnds;
            RecordingView view;
            sw::RunOptions options;
            options.streamAbove = streamAbove;
            options.streamChunk = 3; // markers cut between chunks
            const sw::JobSummary result = sw::RunJob(job, view, options);

            const std::string nl = keep ? "\n" : "\r\n";
            EXPECT_EQ(dir.read("site/both.htm"), "<m>M1" + nl + "M2" + nl + "</m>" + nl + "<p>" + nl + "<f>F" + nl +
                                                     "</f>" + nl);
            EXPECT_EQ(dir.read("site/rev.htm"), "<f>F" + nl + "</f>" + nl + "<m>M1" + nl + "M2" + nl + "</m>" + nl);
            EXPECT_EQ(dir.read("site/foot.php"), std::string(keep ? "<m>x</m>\n<p>\n" : "<m>x</m>\r\n<p>\r\n") + "<f>F" + nl +
                                                     "</f>" + nl)
                << "the header's masks do not take .php";
            EXPECT_EQ(dir.read("site/old/both.htm"),
                      "<m>M1" + nl + "M2" + nl + "</m>" + nl + "<p>" + nl + (keep ? "<f>y</f>\n" : "<f>y</f>\r\n"s))
                << "the footer's own exclude";
            EXPECT_EQ(dir.read("site/vendor/both.htm"), both) << "the job's exclude";
            EXPECT_EQ(view.filesChanged, (std::vector<std::string>{p("both.htm"), p("foot.php"), p("rev.htm"),
                                                                   p("old/both.htm")}));
            EXPECT_EQ(result.run.checked, 4u);
            EXPECT_EQ(result.run.changed, 4u);
            EXPECT_EQ(result.pagesWithMarkers, (std::vector<std::uint64_t>{3, 3}));
        }
    }
}

// A run that writes nothing hands over each page once, from its bytes
// before the run to those after all its blocks.
TEST_F(JobRun, ADiffSeesEachPageOnceBeforeAndAfterEveryBlock)
{
    dir.write("site/a.htm", "<m></m><f></f>");
    class Diffs : public RecordingView {
    public:
        void pageWouldChange(const std::string& path, std::string_view before, std::string_view after) override
        {
            seen.push_back(path + "|" + std::string(before) + "|" + std::string(after));
        }
        std::vector<std::string> seen;
    } view;
    job.blocks[0].masks = {"*.htm", "a.*"}; // two masks, one page
    sw::RunOptions options;
    options.writeNothing = true;
    sw::RunJob(job, view, options);
    EXPECT_EQ(view.seen, (std::vector<std::string>{p("a.htm") + "|<m></m><f></f>|<m>M1\r\nM2\r\n</m><f>F\r\n</f>"}));
    EXPECT_EQ(dir.read("site/a.htm"), "<m></m><f></f>");
}

// Two blocks whose markers lie one inside the other: no order of replacing
// keeps both, so the page is left as it was and named.
TEST_F(JobRun, OverlappingBlocksLeaveThePageAlone)
{
    const std::string page = "<m><f></m></f>\n";
    dir.write("site/a.htm", page);
    dir.write("site/b.htm", "<m></m><f></f>\n");
    RecordingView view;
    const sw::JobSummary result = sw::RunJob(job, view);
    EXPECT_EQ(dir.read("site/a.htm"), page);
    EXPECT_EQ(result.run.problems, 1u);
    EXPECT_EQ(result.run.changed, 1u);
    EXPECT_EQ(view.log, (std::vector<std::string>{p("a.htm"), sw::kLogBlocksOverlap, p("b.htm")}));
}

} // namespace
