// RunWorker: one run of the batch run at a time on a thread of its own, so
// that the window stays alive while it goes. The window hands it a copy of
// the job. The run's lines and boxes go through the buffer of
// form/runview.h: the window takes the lines out a few times a second
// (flush, from its timer) and appends each list's new lines to its memo in
// one piece; a box of the run is announced by posting kRunMessage, and the
// window then shows it (showWaitingMessages) while the run waits. When the
// run is over, kRunDone is posted; the window then calls finish() and shows
// the end. A stop request ends the run after the page in hand.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/jobsettings.h"
#include "core/runlog.h"
#include "engine/findfile.h"
#include "form/runview.h"

namespace sw {
class JobPreview;
class WritePlan;
} // namespace sw

namespace sw::win {

// Posted to the window by the run's thread.
inline constexpr UINT kRunMessage = WM_APP + 1;
inline constexpr UINT kRunDone = WM_APP + 2;

class RunWorker : private RunViewBuffer {
public:
    // `window` receives the posted messages; `filesChanged` and `log` are
    // its two memos.
    RunWorker(HWND window, HWND filesChanged, HWND log);
    // Stops a run that still goes, lets a box it waits on go unanswered,
    // and waits for its thread.
    ~RunWorker() override;
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    // Starts a run of `job` with a finder set up like `like`; only when no
    // run goes. With `confirmAbove`, the files are counted first and a run
    // that finds more asks before it writes. With `plan`, the run writes
    // only what it lets through; with `preview`, it writes nothing and fills
    // the preview instead. Both must outlive the run. What a run replaces
    // is kept for an undo.
    void start(JobSettings job, const TFindFile& like, std::optional<std::uint64_t> confirmAbove,
               const WritePlan* plan = nullptr, JobPreview* preview = nullptr);
    // Starts the undo of the last run in `startDir` (engine/undo.h), with
    // its lines and counts as a run's. Only when no run goes.
    void startUndo(const std::string& startDir);
    bool running() const { return m_thread.joinable(); }
    void requestStop() { m_stop = true; }
    // The job of the run that goes or went last.
    const JobSettings& job() const { return m_job; }

    // The window's side.
    // Appends the lines that came since the last flush to the memos.
    void flush();
    // On kRunMessage: shows the boxes that wait, after the lines before them.
    void showWaitingMessages() { runWaitingBoxes(); }
    // On kRunDone: joins the thread and shows the last lines.
    void finish();
    // The run's time, without the time its boxes were open.
    std::int64_t elapsedMs() const;
    RunSummary soFar() const;
    std::exception_ptr takeError() { return std::exchange(m_error, nullptr); }

    using RunViewBuffer::ProgressHook;
    using RunViewBuffer::setProgressHook;

private:
    // Runs `body` on the run's thread, with counts for `maskCount` masks.
    template <class Body>
    void startThread(std::size_t maskCount, Body body);
    void wakeWindow() override;
    void showLines() override { flush(); }
    void messageBox(const std::string& text) override;
    bool questionBox(const std::string& question) override;

    HWND m_window;
    HWND m_filesChangedMemo;
    HWND m_logMemo;

    JobSettings m_job;
    std::atomic<bool> m_stop{false};
    std::exception_ptr m_error;
    RunSummary m_summary;
    std::chrono::steady_clock::time_point m_started;
    std::int64_t m_elapsedMs = 0;
    std::thread m_thread;
};

} // namespace sw::win
