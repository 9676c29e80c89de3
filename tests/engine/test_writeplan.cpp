// A preview and the run after it: the run writes exactly the pages the
// preview listed, with the bytes it showed, and leaves every other page
// that would change alone with a Log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/batchrun.h"
#include "engine/writeplan.h"
#include "support/testsupport.h"

using sw::test::RecordingView;
using sw::test::TempDir;

namespace {

const std::string kPage = "<s>old<e>";
const std::string kSpliced = "<s>new\r\n<e>\r\n";

class PreviewPlan : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("ins.txt", "new\n");
        job.startDir = dir.path();
        job.insertFile = dir.file("ins.txt");
        job.startMarker = "<s>";
        job.endMarker = "<e>";
        // a.htm is taken by both masks: seen twice by either run.
        job.masks = {"*.htm", "a.*"};
        ff.SetFileAttr({sw::TFileAttrKind::ffaAnyFile});
        ff.SetInSubFolders(true);
    }
    std::string p(const std::string& relative) const { return dir.file(relative); }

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

    TempDir dir;
    sw::JobSettings job;
    sw::TFindFile ff;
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
