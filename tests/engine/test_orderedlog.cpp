// The lines of a batch settled with what became of its pages, and the view
// reached one call at a time; no files, no pipeline.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/orderedlog.h"
#include "engine/splice.h"
#include "support/testsupport.h"

using sw::LogLine;
using sw::PageResult;
using sw::UnsyncedFolder;

namespace {

// Problems with the path and the reason they carry.
class ProblemView : public sw::test::RecordingView {
public:
    void problem(const Problem& p) override
    {
        // Path, text and reason are joined by bars, so one string checks all three. A problem
        // without a reason ends in a bare bar.
        events.push_back("problem:" + p.path + "|" + p.text + "|" + p.reason);
    }
};

// The text goes in the problem's second field, and the path stays empty because such a line
// belongs to no page.
LogLine logLine(const std::string& text) { return LogLine{LogLine::Kind::Log, {{}, text, {}, false}}; }

struct SettleCase {
    const char* name;
    // They match the addPage calls by position. An empty result means the page was changed, a text
    // in the first field makes it a failure, and true in the third reports a lost late change.
    std::vector<PageResult> results; // of the pages a, b, c
    std::vector<UnsyncedFolder> folders;
    std::vector<std::string> expected;
    // What the batch adds to the running count, not the total.
    std::uint64_t failed;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the row's raw
// bytes.
void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.name; }

class Settle : public ::testing::TestWithParam<SettleCase> {};

// Three pages with lines of no page around them, as the run makes them.
TEST_P(Settle, EachPageGetsItsOutcomeInItsOwnPlace)
{
    const SettleCase& c = GetParam();
    sw::HeldLines held;
    held.add(LogLine{LogLine::Kind::ClearLog, {}});
    held.add(logLine("a"));
    held.addPage("a");
    held.add(logLine("b"));
    held.addPage("b");
    held.add(logLine("c"));
    // A problem that names page c but is added as a plain line must stay where it is, before c's
    // own outcome, and must not count as a failure.
    held.add(LogLine{LogLine::Kind::Problem, {"c", "not a page's outcome", "why", false}});
    held.addPage("c");
    // Starting above zero shows that settle adds to the count instead of overwriting it: two
    // failures must give 7, not 2.
    std::uint64_t failed = 5;
    const std::vector<LogLine> lines = held.settle(c.results, c.folders, failed);
    EXPECT_EQ(failed, 5 + c.failed);
    EXPECT_TRUE(held.empty());

    ProblemView view;
    sw::OrderedLog log(view);
    log.show(lines);
    EXPECT_EQ(view.events, c.expected);
}

const std::string kWriteFailed = sw::writeFailedLine("No space left on device");

// Lost late changes and unsynced folders show up as problems but leave the failure count alone.
// Each folder yields a log line with its path and then its problem, after the lines of all pages.
INSTANTIATE_TEST_SUITE_P(
    HeldLines, Settle,
    ::testing::Values(
        SettleCase{"AllInPlace",
                   {{}, {}, {}},
                   {},
                   {"clearLog", "log:a", "changed:a", "log:b", "changed:b", "log:c", "problem:c|not a page's outcome|why",
                    "changed:c"},
                   0},
        SettleCase{"FailuresReplaceTheirPagesLines",
                   {{kWriteFailed, "No space left on device"}, {}, {sw::kLogPageChanged, {}}},
                   {},
                   {"clearLog", "log:a", "problem:a|" + kWriteFailed + "|No space left on device", "log:b", "changed:b",
                    "log:c", "problem:c|not a page's outcome|why", "problem:c|" + std::string(sw::kLogPageChanged) + "|"},
                   2},
        SettleCase{"ALostLateChangeFollowsItsPage",
                   {{}, {{}, {}, true}, {}},
                   {},
                   {"clearLog", "log:a", "changed:a", "log:b", "changed:b",
                    "problem:b|" + std::string(sw::kLogLateChangeLost) + "|", "log:c",
                    "problem:c|not a page's outcome|why", "changed:c"},
                   0},
        SettleCase{"UnsyncedFoldersComeLast",
                   {{}, {}, {}},
                   {{"/x", "Input/output error"}, {"/y", "Read-only file system"}},
                   {"clearLog", "log:a", "changed:a", "log:b", "changed:b", "log:c",
                    "problem:c|not a page's outcome|why", "changed:c", "log:/x",
                    "problem:/x|" + sw::folderNotSyncedLine("Input/output error") + "|Input/output error", "log:/y",
                    "problem:/y|" + sw::folderNotSyncedLine("Read-only file system") + "|Read-only file system"},
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// The second batch has a single result, so b must be matched with index 0. A position carried over
// from the first batch would look for index 1, past the end.
TEST(HeldLines, ABatchIsCountedFromItsFirstPageAgain)
{
    sw::HeldLines held;
    std::uint64_t failed = 0;
    held.addPage("a");
    held.settle(std::vector<PageResult>{{}}, {}, failed);
    held.addPage("b");
    const std::vector<LogLine> lines = held.settle(std::vector<PageResult>{{"gone", {}}}, {}, failed);
    // One line only: a failed page gets its problem in place of a changed line, and nothing of a
    // is left over.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, LogLine::Kind::Problem);
    EXPECT_EQ(lines[0].problem.path, "b");
    EXPECT_EQ(failed, 1u);
}

// A view whose Log blocks until it is let go.
class BlockingView : public sw::test::RecordingView {
public:
    void addLog(const std::string& line) override
    {
        std::unique_lock lock(m_mutex);
        m_inside = true;
        m_changed.notify_all();
        // Waiting releases the mutex, so progress, calls and open can still get in while the line
        // is held up. The predicate also covers an open that came first.
        m_changed.wait(lock, [&] { return m_open; });
        RecordingView::addLog(line);
    }
    void progress(const sw::RunSummary&) override
    {
        std::lock_guard lock(m_mutex);
        ++progressCalls;
    }
    void waitInside()
    {
        std::unique_lock lock(m_mutex);
        // The flag is checked before sleeping, so a line that arrived earlier is not missed.
        m_changed.wait(lock, [&] { return m_inside; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int calls()
    {
        std::lock_guard lock(m_mutex);
        return progressCalls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Both flags are set once and never reset, so after open later lines pass straight through.
    bool m_inside = false, m_open = false;
    int progressCalls = 0;
};

TEST(OrderedLog, CountsNeverWaitForALineUnderWay)
{
    BlockingView view;
    sw::OrderedLog log(view);
    std::thread shower([&] { log.show(logLine("a")); });
    // Without this, progress could run before the line had reached the view and be delivered,
    // making the count below 1.
    view.waitInside();
    log.progress({}); // would hang if it waited for the line
    EXPECT_EQ(view.calls(), 0);
    // This has to come before the join, since the other thread cannot finish until the view is
    // opened.
    view.open();
    shower.join();
    log.progress({});
    // Exactly one: the count refused during the line is dropped, not delivered later, and the log
    // accepts counts again once the line is done.
    EXPECT_EQ(view.calls(), 1);
    EXPECT_EQ(view.events, std::vector<std::string>{"log:a"});
}

} // namespace
