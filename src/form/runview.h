// RunViewBuffer: what a window shows of a run that goes beside it, kept
// between the run's threads and the window's, without a toolkit.
//
// The engine calls the RunLog side from its own threads: lines and counts
// go into a buffer under a lock, and the window's thread takes them out a
// few times a second (takeLines) to append each list's new lines to its
// memo in one piece, in the order they came. A modal box of the run (a
// message, or a question) is handed over to the window's thread: the run
// queues it and calls wakeWindow(), the window's thread then calls
// runWaitingBoxes(), which shows the lines written before the box first
// (showLines()), and the run waits until the box has been closed. The time
// boxes were open is kept apart, so that the run's time leaves it out. Of a
// run's problems only the first that asks for a box shows one
// (form/runproblems.h); each gets its Log line with the system's reason.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/jobsettings.h"
#include "core/runlog.h"

namespace sw {

class JobPreview;
class WritePlan;

class TFindFile;

class RunViewBuffer : public RunLog {
public:
    // The lines of one list that came since the last take.
    struct Lines {
        bool clear = false; // the list is cleared first
        std::vector<std::string> lines;
    };

    // The run's side, from any thread but the window's.
    void clearFilesChanged() override;
    void clearLog() override;
    void addFilesChanged(const std::string& line) override;
    void addLog(const std::string& line) override;
    void showMessage(const std::string& text) override;
    void problem(const Problem& p) override;
    void progress(const RunSummary& soFar) override;
    // A question with Yes and No, answered on the window's thread; a
    // window that goes away meanwhile answers No.
    bool ask(const std::string& question);

    // The window's side.
    void takeLines(Lines& filesChanged, Lines& log);
    // Shows the boxes that wait, each after the lines before it.
    void runWaitingBoxes();
    RunSummary soFar() const;
    // How long the run's boxes were open so far.
    std::int64_t modalMs() const { return m_modalMs.load(); }
    // Counts start again from nothing, for a new run over `maskCount` masks.
    void resetCounts(std::size_t maskCount);
    // From now on a box returns at once without being shown, also one that
    // waits for its answer now: the window is going away.
    void abandon();

    // Called on the run's thread after the counts have been taken, with
    // them; tests hold a run in the middle with it.
    using ProgressHook = std::function<void(const RunSummary&)>;
    void setProgressHook(ProgressHook hook) { m_progressHook = std::move(hook); }

protected:
    // From the run's thread: boxes wait; the window's thread is to call
    // runWaitingBoxes() soon.
    virtual void wakeWindow() = 0;
    // On the window's thread: the lines so far go into the lists.
    virtual void showLines() = 0;
    // On the window's thread: the modal message and the question.
    virtual void messageBox(const std::string& text) = 0;
    virtual bool questionBox(const std::string& question) = 0;

private:
    // Runs `box` on the window's thread and waits until it has run (or the
    // window went away: false).
    bool onWindowThread(std::function<void()> box);

    ProgressHook m_progressHook;
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    Lines m_filesChanged;
    Lines m_log;
    RunSummary m_soFar;
    std::deque<std::function<void()>> m_boxes; // asked, not yet shown
    std::uint64_t m_boxesAsked = 0;
    std::uint64_t m_boxesAnswered = 0;
    bool m_abandoned = false;
    bool m_problemBoxShown = false;
    std::atomic<std::int64_t> m_modalMs{0};
};

// On the run's thread: the batch run of a job started from a window, which
// `stop` ends after the page in hand. With `confirmAbove`, the files the
// masks find are counted first and, when there are more, the user is asked;
// a run not confirmed (or stopped while counting) ends as stopped, having
// written nothing. With `plan`, the run writes only what it lets through;
// with `preview`, it writes nothing and fills the preview instead. With
// `journalFolder`, what it replaces is kept there for an undo.
RunSummary runBesideWindow(RunViewBuffer& view, const JobSettings& job, TFindFile& ff, std::atomic<bool>& stop,
                           std::optional<std::uint64_t> confirmAbove, const WritePlan* plan = nullptr,
                           JobPreview* preview = nullptr, std::optional<std::string> journalFolder = std::nullopt);

// On the run's thread: the undo of the last run in `startDir`, whose journal
// lies in `journalFolder`, with its lines and counts as a run's; `stop` ends
// it after the page in hand.
RunSummary undoBesideWindow(RunViewBuffer& view, const std::string& startDir, std::atomic<bool>& stop,
                            std::optional<std::string> journalFolder);

} // namespace sw
