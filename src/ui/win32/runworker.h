// RunWorker: one run of the batch run at a time on a thread of its own, so
// that the window stays alive while it goes. The window hands it a copy of
// the job. The run's lines go into a buffer under a lock; the window takes
// them out a few times a second (flush, from its timer) and appends each
// list's new lines to its memo in one piece. A modal message of the run is
// posted to the window (kRunMessage), shown there after the lines written
// before it, and the run waits until it has been closed. When the run is
// over, kRunDone is posted; the window then calls finish() and shows the
// end. A stop request ends the run after the page in hand.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/jobsettings.h"
#include "core/runlog.h"
#include "engine/findfile.h"

namespace sw::win {

// Posted to the window by the run's thread.
inline constexpr UINT kRunMessage = WM_APP + 1;
inline constexpr UINT kRunDone = WM_APP + 2;

class RunWorker : private RunLog {
public:
    // `window` receives the posted messages; `filesChanged` and `log` are
    // its two memos.
    RunWorker(HWND window, HWND filesChanged, HWND log);
    // Stops a run that still goes, lets a message it waits on go
    // unanswered, and waits for its thread.
    ~RunWorker() override;
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    // Starts a run of `job` with a finder set up like `like`; only when no
    // run goes.
    void start(JobSettings job, const TFindFile& like);
    bool running() const { return m_thread.joinable(); }
    void requestStop() { m_stop = true; }
    // The job of the run that goes or went last.
    const JobSettings& job() const { return m_job; }

    // The window's side.
    // Appends the lines that came since the last flush to the memos.
    void flush();
    // On kRunMessage: shows the messages that wait, after the lines before them.
    void showWaitingMessages();
    // On kRunDone: joins the thread and shows the last lines.
    void finish();
    std::int64_t elapsedMs() const;
    RunSummary soFar() const;
    std::exception_ptr takeError() { return std::exchange(m_error, nullptr); }

    // Called on the run's thread after the counts have been taken, with
    // them; tests hold a run in the middle with it.
    using ProgressHook = std::function<void(const RunSummary&)>;
    void setProgressHook(ProgressHook hook) { m_progressHook = std::move(hook); }

private:
    // RunLog, from the run's thread.
    void clearFilesChanged() override;
    void clearLog() override;
    void addFilesChanged(const std::string& line) override;
    void addLog(const std::string& line) override;
    void showMessage(const std::string& text) override;
    void progress(const RunSummary& soFar) override;

    struct Pending {
        bool clear = false;
        std::vector<std::string> lines;
    };
    static void apply(HWND memo, Pending& pending);

    HWND m_window;
    HWND m_filesChangedMemo;
    HWND m_logMemo;
    ProgressHook m_progressHook;

    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    Pending m_filesChanged;
    Pending m_log;
    RunSummary m_soFar;
    std::deque<std::string> m_messages; // asked, not yet shown
    std::uint64_t m_messagesAsked = 0;
    std::uint64_t m_messagesAnswered = 0;
    bool m_abandoned = false;

    JobSettings m_job;
    std::atomic<bool> m_stop{false};
    std::exception_ptr m_error;
    RunSummary m_summary;
    std::chrono::steady_clock::time_point m_started;
    std::int64_t m_elapsedMs = 0;
    std::thread m_thread;
};

} // namespace sw::win
