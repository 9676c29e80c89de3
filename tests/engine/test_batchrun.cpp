// The batch run over a small tree: which files are spliced, in which order,
// what the lists show, and how an input/output error ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/batchrun.h"
#include "core/errors.h"
#include "engine/splice.h"
#include "engine/writeplan.h"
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

// With line ends kept, a page is up to date when every block's markers
// enclose exactly its insert text already; one block behind is enough to
// replace the page, and the blocks already in place stay as they were.
TEST_F(JobRun, APageIsUpToDateOnlyWhenEveryBlockIs)
{
    const std::string upToDate = "<m>M1\nM2\n</m>\n<f>F\n</f>\n";
    const struct {
        const char* page;
        std::string before;
        bool changed;
    } cases[] = {
        {"up.htm", upToDate, false},
        {"menu-behind.htm", "<m>M1\n</m>\n<f>F\n</f>\n", true},
        {"foot-behind.htm", "<m>M1\nM2\n</m>\n<f></f>\n", true},
        {"foot-longer.htm", "<m>M1\nM2\n</m>\n<f>F\nG\n</f>\n", true},
        {"menu-shorter.htm", "<m>M1\nM2</m>\n<f>F\n</f>\n", true},
    };
    for (const auto& c : cases)
        dir.write("site/" + std::string(c.page), c.before);
    job.lineEnds = sw::LineEnds::Keep;
    RecordingView view;
    sw::RunOptions options;
    options.skipUnchanged = true;
    const sw::JobSummary result = sw::RunJob(job, view, options);

    std::vector<std::string> changed;
    for (const auto& c : cases) {
        EXPECT_EQ(dir.read("site/" + std::string(c.page)), c.changed ? upToDate : c.before) << c.page;
        if (c.changed)
            changed.push_back(p(c.page));
    }
    std::sort(changed.begin(), changed.end());
    std::vector<std::string> listed = view.filesChanged;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, changed);
    EXPECT_EQ(result.run.upToDate, 1u);
    EXPECT_EQ(result.pagesWithMarkers, (std::vector<std::uint64_t>{5, 5}));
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

// ---- A preview and the run after it --------------------------------------

// The run writes exactly the pages the
// preview listed, with the bytes it showed, and leaves every other page
// that would change alone with a Log line.
class PreviewPlan : public BatchRun {
protected:
    sw::RunSummary run(RecordingView& view, std::size_t streamAbove, sw::WritePlan* record,
                       const sw::WritePlan* plan)
    {
        sw::RunOptions options;
        options.writeNothing = record != nullptr;
        options.record = record;
        options.plan = plan;
        options.streamAbove = streamAbove;
        options.streamChunk = 3; // markers cut between chunks
        return sw::RunBatch(job, ff, view, options);
    }
};

// Whatever happens between the preview and the run, a page is written only
// when both its bytes and its new bytes are the ones previewed. Held and
// streamed pages alike.
TEST_F(PreviewPlan, TheRunAfterAPreviewWritesExactlyWhatWasPreviewed)
{
    using Named = std::vector<std::pair<std::string, const char*>>; // a page and its Log line
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> between;
        std::string aAfter; // a.htm once the run is over
        bool aListed;       // under Files changed
        bool bWritten;      // sub/b.htm, which nobody touches
        Named leftAlone;    // beside e.htm, which came after the preview
    };
    const char* changedSince = sw::kLogChangedSincePreview;
    const std::vector<Case> cases = {
        {"nothing changed", [](const TempDir&) {}, kSpliced, true, true, {}},
        // a.htm is met under each of its two masks, and named each time.
        {"page edited", [](const TempDir& d) { d.write("a.htm", "<s>edited<e>"); }, "<s>edited<e>", false, true,
         {{"a.htm", changedSince}, {"a.htm", changedSince}}},
        // c.htm was up to date at the preview, and would change now.
        {"insert file changed", [](const TempDir& d) { d.write("ins.txt", "newer\n"); }, kPage, false, false,
         {{"a.htm", changedSince}, {"a.htm", changedSince}, {"sub/b.htm", changedSince},
          {"c.htm", sw::kLogNotPreviewed}}},
        // Someone else gave it the new text: nothing to write, nothing to say.
        {"page made new", [](const TempDir& d) { d.write("a.htm", kSpliced); }, kSpliced, false, true, {}},
    };
    // a.htm is taken by both masks: seen twice by either run.
    job.masks = {"*.htm", "a.*"};
    for (const std::size_t streamAbove : {sw::kStreamAbove, std::size_t{4}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (streamAbove == 4 ? ", streamed" : ""));
            std::remove(p("e.htm").c_str());
            dir.write("ins.txt", "new\n");
            dir.write("a.htm", kPage);
            dir.write("sub/b.htm", kPage);
            dir.write("c.htm", kSpliced); // up to date
            dir.write("d.htm", "no markers");

            RecordingView preview;
            sw::WritePlan plan;
            run(preview, streamAbove, &plan, nullptr);
            EXPECT_EQ(plan.size(), 2u);
            EXPECT_TRUE(plan.contains(p("a.htm")) && plan.contains(p("sub/b.htm")));
            EXPECT_EQ(dir.read("a.htm"), kPage) << "the preview writes nothing";

            c.between(dir);
            dir.write("e.htm", kPage); // came after the preview
            RecordingView go;
            const sw::RunSummary summary = run(go, streamAbove, nullptr, &plan);

            EXPECT_EQ(dir.read("a.htm"), c.aAfter);
            EXPECT_EQ(dir.read("sub/b.htm"), c.bWritten ? kSpliced : kPage);
            EXPECT_EQ(dir.read("e.htm"), kPage);
            EXPECT_EQ(dir.read("c.htm"), kSpliced);
            // Each page once, though a.htm is met under both masks.
            std::vector<std::string> changed;
            if (c.aListed)
                changed.push_back(p("a.htm"));
            if (c.bWritten)
                changed.push_back(p("sub/b.htm"));
            EXPECT_EQ(go.filesChanged, changed);

            // Each page left alone is named: its path, then its line.
            std::vector<std::string> refusals;
            for (std::size_t i = 1; i < go.log.size(); ++i)
                if (go.log[i].starts_with("ERR:"))
                    refusals.push_back(go.log[i - 1] + " " + go.log[i]);
            std::vector<std::string> expected{p("e.htm") + " " + sw::kLogNotPreviewed};
            for (const auto& [page, line] : c.leftAlone)
                expected.push_back(p(page) + " " + line);
            std::sort(refusals.begin(), refusals.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(refusals, expected);
            EXPECT_EQ(summary.problems, expected.size());
        }
    }
}

// A digest that could not be computed matches nothing, not even another
// one that could not.
TEST(WritePlan, AnEmptyDigestNeverMatches)
{
    sw::WritePlan plan;
    plan.add("p", {"", ""});
    EXPECT_STREQ(plan.refusal("p", {"", ""}), sw::kLogChangedSincePreview);
    plan.add("q", {"b", "a"});
    EXPECT_EQ(plan.refusal("q", {"b", "a"}), nullptr);
    EXPECT_STREQ(plan.refusal("q", {"b", "x"}), sw::kLogChangedSincePreview);
    EXPECT_STREQ(plan.refusal("r", {"b", "a"}), sw::kLogNotPreviewed);
}

} // namespace
