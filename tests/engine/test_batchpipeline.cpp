// The batch pipeline on its own: the order of the lines across batches,
// drains, pages that fail, errors on its threads, and a stop. Most tests
// give it a committer that touches no file and says what it was given; the
// rest replace real pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/batchpipeline.h"
#include "engine/pagecommitter.h"
#include "engine/splice.h"
#include "testing/faultinject.h"
#include "os/oserror.h"
#include "engine/replace/pagefile.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

using sw::test::RecordingView;
using sw::test::TempDir;

namespace {

const std::string kNoSpace = "No space left on device";

// Pages are paths only. Records what it wrote and committed, and fails or
// throws for the paths it is told.
class FakeCommitter : public sw::PageCommitter {
public:
    std::set<std::string> writeFails;  // write() fails for these
    std::set<std::string> commitFails; // left as they were at commit
    std::set<std::string> lateLost;
    std::set<std::string> changed; // changed since their read, at every commit
    std::string throwOnWrite, throwOnCommit; // ends the run
    std::set<std::string> noMemory;          // makeReady runs out of memory
    std::chrono::microseconds commitTime{0};

    void makeReady(sw::PendingPage& page) override
    {
        if (noMemory.count(page.path))
            throw std::bad_alloc();
        page.scratch.push_back("ready");
    }

    sw::plat::WriteResult write(sw::PendingPage& page) override
    {
        if (page.scratch.empty())
            throw std::logic_error(page.path + " written before it was made ready");
        if (page.path == throwOnWrite)
            throw std::runtime_error("the writer broke at " + page.path);
        if (writeFails.count(page.path))
            return sw::plat::WriteResult::failed(kNoSpace);
        std::lock_guard lock(m_mutex);
        m_written.push_back(page.path);
        return {};
    }

    void commit(std::span<sw::PendingPage* const> pages, std::span<sw::PageResult> results,
                std::vector<sw::UnsyncedFolder>& /*unsynced*/) override
    {
        std::this_thread::sleep_for(commitTime);
        for (const sw::PendingPage* page : pages)
            if (page->path == throwOnCommit)
                throw std::runtime_error("the committer broke at " + page->path);
        std::lock_guard lock(m_mutex);
        m_batchSizes.push_back(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const std::string& path = pages[i]->path;
            if (commitFails.count(path)) {
                results[i] = {sw::kLogPageChanged, {}};
                continue;
            }
            if (changed.count(path)) {
                results[i] = {sw::kLogPageChanged, {}, false, true};
                continue;
            }
            m_committed.push_back(path);
            results[i].lateChangeLost = lateLost.count(path) > 0;
        }
    }

    std::vector<std::string> written() { return copy(m_written); }
    std::vector<std::string> committed() { return copy(m_committed); }
    std::vector<std::size_t> batchSizes()
    {
        std::lock_guard lock(m_mutex);
        return m_batchSizes;
    }

private:
    std::vector<std::string> copy(const std::vector<std::string>& v)
    {
        std::lock_guard lock(m_mutex);
        return v;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_written, m_committed;
    std::vector<std::size_t> m_batchSizes;
};

sw::PendingPage fakePage(const std::string& path)
{
    sw::PendingPage page;
    page.path = path;
    return page;
}

std::string name(int i) { return "p" + std::to_string(i); }

TEST(BatchPipeline, LinesKeepTheRunsOrderAcrossBatchesAndFailuresTakeThePagesPlace)
{
    FakeCommitter files;
    files.commitTime = std::chrono::microseconds(200);
    std::vector<std::string> expected{"clearFilesChanged", "clearLog"};
    std::uint64_t failures = 0;
    std::vector<std::string> committed;
    for (int i = 0; i < 100; ++i) {
        if (i % 5 == 1)
            files.writeFails.insert(name(i));
        else if (i % 7 == 3)
            files.commitFails.insert(name(i));
        else if (i % 11 == 4)
            files.lateLost.insert(name(i));
    }
    RecordingView view;
    {
        sw::BatchPipeline pipeline(view, files, sw::BatchLimits{3, 1u << 20, 1u << 20});
        pipeline.clearFilesChanged();
        pipeline.clearLog();
        for (int i = 0; i < 100; ++i) {
            const std::string path = name(i);
            pipeline.addLog(path);
            expected.push_back("log:" + path);
            if (i % 13 == 0) {
                pipeline.problem({path, "a line of no page", {}, false});
                expected.push_back("log:a line of no page");
            }
            EXPECT_EQ(pipeline.replace(fakePage(path), pipeline), sw::PageOutcome::Changed);
            if (files.writeFails.count(path)) {
                expected.push_back("log:" + sw::writeFailedLine(kNoSpace));
                ++failures;
            } else if (files.commitFails.count(path)) {
                expected.push_back(std::string("log:") + sw::kLogPageChanged);
                ++failures;
            } else {
                expected.push_back("changed:" + path);
                committed.push_back(path);
                if (files.lateLost.count(path))
                    expected.push_back(std::string("log:") + sw::kLogLateChangeLost);
            }
        }
        pipeline.finish();
        EXPECT_EQ(pipeline.failedPages(), failures);
    }
    EXPECT_EQ(view.events, expected);
    EXPECT_EQ(files.committed(), committed) << "each page once, in the run's order";
    for (std::size_t size : files.batchSizes())
        EXPECT_LE(size, 3u);
}

// Pages are made ready as they are handed over and written in the run's
// order; one that runs out of memory on the way gets its problem line in
// its own place, and the pages after it go on.
TEST(BatchPipeline, APageThatCannotBeMadeReadyGetsItsProblemInItsPlace)
{
    FakeCommitter files;
    std::vector<std::string> expected, written;
    for (int i = 0; i < 60; ++i)
        if (i % 9 == 2)
            files.noMemory.insert(name(i));
    RecordingView view;
    {
        sw::BatchPipeline pipeline(view, files, sw::BatchLimits{8, 1u << 20, 1u << 20});
        for (int i = 0; i < 60; ++i) {
            const std::string path = name(i);
            pipeline.addLog(path);
            expected.push_back("log:" + path);
            sw::PendingPage page = fakePage(path);
            page.file = std::make_unique<sw::plat::PageFile>(); // let go when it is left alone
            pipeline.replace(std::move(page), pipeline);
            if (files.noMemory.count(path)) {
                expected.push_back(std::string("log:") + sw::kLogNoMemory);
            } else {
                expected.push_back("changed:" + path);
                written.push_back(path);
            }
        }
        pipeline.finish();
        EXPECT_EQ(pipeline.failedPages(), files.noMemory.size());
    }
    EXPECT_EQ(view.events, expected);
    EXPECT_EQ(files.written(), written);
}

// A page that changed since its read goes back to the run, which hands it
// over again; after the last try its problem line stands and it counts as
// not replaced. Its neighbours are not held up.
TEST(BatchPipeline, AChangedPageIsHandedBackUntilItsLastTry)
{
    FakeCommitter files;
    files.changed = {"busy"};
    RecordingView view;
    sw::BatchPipeline pipeline(view, files);
    std::vector<std::string> expected;
    for (const char* path : {"a", "busy", "b"}) {
        pipeline.replace(fakePage(path), pipeline);
        expected.push_back(std::string("changed:") + path);
    }
    expected[1] = std::string("log:") + sw::kLogPageRetried;
    pipeline.flushPending();
    for (int attempt = 2; attempt <= sw::kPageTries; ++attempt) {
        EXPECT_EQ(pipeline.takeChangedPages(), std::vector<std::string>{"busy"}) << attempt;
        EXPECT_TRUE(pipeline.takeChangedPages().empty()) << "each page once";
        pipeline.replace(fakePage("busy"), pipeline);
        pipeline.flushPending();
        expected.push_back(std::string("log:") + (attempt < sw::kPageTries ? sw::kLogPageRetried : sw::kLogPageChanged));
    }
    EXPECT_TRUE(pipeline.takeChangedPages().empty());
    pipeline.finish();
    EXPECT_EQ(view.events, expected);
    EXPECT_EQ(pipeline.failedPages(), 1u);
    EXPECT_EQ(files.committed(), (std::vector<std::string>{"a", "b"}));
}

// A drain returns only when every page handed over before it is committed
// and every line before it is shown.
TEST(BatchPipeline, ADrainWaitsForEverythingBeforeIt)
{
    struct Drain {
        const char* name;
        std::function<void(sw::BatchPipeline&)> call;
        std::string event; // what the drain itself shows
    };
    const Drain drains[] = {
        {"flushPending", [](sw::BatchPipeline& p) { EXPECT_TRUE(p.flushPending()); }, ""},
        {"showMessage", [](sw::BatchPipeline& p) { p.showMessage("hello"); }, "message:hello"},
        {"modal problem", [](sw::BatchPipeline& p) { p.problem({"x", "cannot", {}, true}); }, "message:cannot"},
        {"pageWouldChange", [](sw::BatchPipeline& p) { p.pageWouldChange("x", "a", "b"); }, "diff:x"},
    };
    for (const Drain& drain : drains) {
        SCOPED_TRACE(drain.name);
        // What was committed and shown when the drain reached the view.
        class SeesAtDrain : public RecordingView {
        public:
            FakeCommitter* files = nullptr;
            std::vector<std::string> committed, seen;
            void showMessage(const std::string& text) override
            {
                look();
                RecordingView::showMessage(text);
            }
            void pageWouldChange(const std::string& path, std::string_view, std::string_view) override
            {
                look();
                events.push_back("diff:" + path);
            }
            void look()
            {
                committed = files->committed();
                seen = events;
            }
        } view;
        FakeCommitter files;
        files.commitTime = std::chrono::milliseconds(2);
        view.files = &files;
        sw::BatchPipeline pipeline(view, files, sw::BatchLimits{2, 1u << 20, 1u << 20});
        EXPECT_FALSE(pipeline.flushPending()) << "nothing is pending yet";
        std::vector<std::string> before;
        for (int i = 0; i < 5; ++i) {
            pipeline.addLog(name(i));
            pipeline.replace(fakePage(name(i)), pipeline);
            before.insert(before.end(), {"log:" + name(i), "changed:" + name(i)});
        }
        pipeline.addLog("last");
        before.push_back("log:last");
        drain.call(pipeline);
        if (drain.event.empty()) {
            view.look(); // flushPending shows nothing itself: look after it
            EXPECT_FALSE(pipeline.flushPending()) << "nothing is pending after a drain";
        }
        EXPECT_EQ(view.committed, (std::vector<std::string>{name(0), name(1), name(2), name(3), name(4)}));
        EXPECT_EQ(view.seen, before);
        pipeline.addLog("after");
        pipeline.finish();
        std::vector<std::string> all = before;
        if (!drain.event.empty())
            all.push_back(drain.event);
        all.push_back("log:after");
        EXPECT_EQ(view.events, all);
    }
}

// An exception other than a page's failure, on the writer's or the
// committer's thread, reaches the run at its next drain and at finish();
// nothing after it is committed or listed.
TEST(BatchPipeline, AnErrorOnAWorkersThreadReachesTheRun)
{
    for (const bool inWriter : {true, false}) {
        SCOPED_TRACE(inWriter ? "writer" : "committer");
        FakeCommitter files;
        (inWriter ? files.throwOnWrite : files.throwOnCommit) = name(3);
        const std::string what = std::string(inWriter ? "the writer" : "the committer") + " broke at " + name(3);
        RecordingView view;
        sw::BatchPipeline pipeline(view, files, sw::BatchLimits{2, 1u << 20, 1u << 20});
        // The error reaches whichever call of the run comes first after it.
        std::string caught;
        try {
            for (int i = 0; i < 6; ++i) {
                pipeline.addLog(name(i));
                pipeline.replace(fakePage(name(i)), pipeline);
            }
            pipeline.flushPending();
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        EXPECT_EQ(caught, what);
        EXPECT_THROW(pipeline.addLog("later"), std::runtime_error) << "every later call fails the same way";
        try {
            pipeline.finish();
            FAIL() << "finish returned";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), what);
        }
        // Pages 0 and 1 make the first batch; whether it was committed
        // before the error is a matter of timing, but what is listed was
        // committed, and nothing from the broken batch on.
        const std::vector<std::string> committed = files.committed();
        EXPECT_EQ(view.filesChanged, committed);
        for (const std::string& page : committed)
            EXPECT_TRUE(page == name(0) || page == name(1)) << page;
    }
}

// ---- with real pages --------------------------------------------------------

class PipelineOnPages : public ::testing::Test {
protected:
    static constexpr const char* kOld = "<s>old<e>";

    // A page read and taken for replacing, as a run hands it over.
    sw::PendingPage page(int i, const std::string& text)
    {
        sw::PendingPage p;
        p.path = dir.file(name(i) + ".htm");
        p.file = std::make_unique<sw::plat::PageFile>();
        EXPECT_TRUE(p.file->open(p.path));
        std::string read;
        EXPECT_EQ(p.file->readAll(read), 0);
        EXPECT_TRUE(p.file->lockForReplace());
        texts.push_back(text);
        p.pieces = {texts.back()};
        return p;
    }
    void writePages(int count)
    {
        for (int i = 0; i < count; ++i)
            dir.write(name(i) + ".htm", kOld);
    }
    std::string read(int i) const { return dir.read(name(i) + ".htm"); }
    int entries() const
    {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
            ++n;
        return n;
    }

    TempDir dir;
    std::deque<std::string> texts; // the pieces point into them
    sw::PageFileCommitter files;
};

// Batches of two pages, so that one fills while one waits sealed and one is
// committed, with lines of no page between them: the view gets every line
// in the order it was made, and every page its new text.
TEST_F(PipelineOnPages, ManySmallBatchesInFlightKeepTheLinesInOrder)
{
    writePages(60);
    std::vector<std::string> expected;
    RecordingView v;
    {
        sw::BatchPipeline pipeline(v, files, sw::BatchLimits{2, 1u << 20, 1u << 20});
        for (int i = 0; i < 60; ++i) {
            const std::string path = dir.file(name(i) + ".htm");
            pipeline.addLog(path);
            expected.push_back("log:" + path);
            if (i % 7 == 0) {
                pipeline.addLog(sw::kLogNoStartMarker);
                expected.push_back(std::string("log:") + sw::kLogNoStartMarker);
            }
            EXPECT_EQ(pipeline.replace(page(i, "new " + std::to_string(i) + "\r\n"), v), sw::PageOutcome::Changed);
            expected.push_back("changed:" + path);
        }
        pipeline.finish();
        EXPECT_EQ(pipeline.failedPages(), 0u);
    }
    EXPECT_EQ(v.events, expected);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(read(i), "new " + std::to_string(i) + "\r\n") << i;
}

// A page comes again under a second mask: once flushPending returns, it is
// in place and no longer ours, so it can be read and taken again.
TEST_F(PipelineOnPages, AfterAFlushAPageHandedOverCanBeTakenAgain)
{
    writePages(3);
    RecordingView v;
    sw::BatchPipeline pipeline(v, files);
    for (int i = 0; i < 3; ++i)
        pipeline.replace(page(i, "new"), v);
    EXPECT_TRUE(pipeline.flushPending());
    sw::plat::PageFile again;
    ASSERT_TRUE(again.open(dir.file(name(2) + ".htm"))) << sw::plat::osErrorText(again.osError());
    std::string bytes;
    ASSERT_EQ(again.readAll(bytes), 0);
    EXPECT_EQ(bytes, "new");
    EXPECT_TRUE(again.lockForReplace()) << sw::plat::osErrorText(again.osError());
    EXPECT_EQ(v.filesChanged.size(), 3u);
    pipeline.finish();
}

// Destroyed without finish(), as after an error: every page is its old or
// its new text, listed as changed only when it is new (and, where a page is
// replaced at its commit, exactly when it is new), and nothing is left
// beside the pages.
TEST_F(PipelineOnPages, AStopLeavesEveryPageWholeAndListedOnlyWhenReplaced)
{
    writePages(40);
    RecordingView v;
    {
        sw::BatchPipeline pipeline(v, files, sw::BatchLimits{2, 1u << 20, 1u << 20});
        for (int i = 0; i < 40; ++i)
            pipeline.replace(page(i, "new"), v);
    }
    const std::set<std::string> listed(v.filesChanged.begin(), v.filesChanged.end());
    EXPECT_EQ(listed.size(), v.filesChanged.size()) << "no page listed twice";
    for (int i = 0; i < 40; ++i) {
        const std::string bytes = read(i);
        EXPECT_TRUE(bytes == kOld || bytes == "new") << bytes;
        const bool isListed = listed.count(dir.file(name(i) + ".htm")) == 1;
        EXPECT_EQ(bytes == "new", isListed) << i;
    }
    EXPECT_EQ(entries(), 40);
}

#ifndef _WIN32
// A failed sync of a batch leaves all of its pages as they were; a failed
// rename only its page. Each gets its problem line in its own place, and
// the next batch goes through. (The fault points are those of the POSIX
// page file.)
TEST_F(PipelineOnPages, AFailingCommitLeavesItsPagesAsTheyWere)
{
    using sw::plat::testing::FaultPoint;
    const std::string reason = sw::plat::osErrorText(EIO);
    const struct {
        const char* name;
        FaultPoint point;
        int after;
        std::set<int> failing;
    } cases[] = {{"batch sync", FaultPoint::BatchSync, 0, {0, 1}}, {"rename", FaultPoint::Rename, 1, {1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writePages(4);
        std::vector<sw::PendingPage> pages;
        for (int i = 0; i < 4; ++i)
            pages.push_back(page(i, "new"));
        sw::plat::testing::FaultScope faults;
        sw::plat::testing::injectFault(c.point, EIO, 1, c.after);
        RecordingView v;
        sw::BatchPipeline pipeline(v, files, sw::BatchLimits{2, 1u << 20, 1u << 20});
        std::vector<std::string> expected;
        for (int i = 0; i < 4; ++i) {
            const std::string path = dir.file(name(i) + ".htm");
            pipeline.addLog(path);
            pipeline.replace(std::move(pages[static_cast<std::size_t>(i)]), v);
            expected.push_back("log:" + path);
            expected.push_back(c.failing.count(i) ? "log:" + sw::writeFailedLine(reason) : "changed:" + path);
        }
        pipeline.finish();
        EXPECT_EQ(v.events, expected);
        EXPECT_EQ(pipeline.failedPages(), c.failing.size());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(read(i), c.failing.count(i) ? kOld : "new") << i;
        EXPECT_EQ(entries(), 4) << "nothing left beside the pages";
    }
}
#endif

} // namespace
