// RunWorker: one run of the batch run at a time on a thread of its own, so
// that the window stays alive while it goes. The window hands it a copy of
// the job; the run's lines reach the two memos through a QtRunLog, flushed
// by a timer a few times a second, which also reports the counts so far.
// A stop request ends the run after the page in hand. When the run is over,
// its last lines are shown and `finished` is emitted on the window's thread;
// an error that ended it is kept for the window to raise there.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "engine/findfile.h"
#include "core/jobsettings.h"
#include "ui/qt/qtrunlog.h"

namespace sw {
class JobPreview;
class WritePlan;
} // namespace sw

namespace sw::ui {

class RunWorker : public QObject {
    Q_OBJECT

public:
    RunWorker(QPlainTextEdit& filesChanged, QPlainTextEdit& log, QObject* parent = nullptr);
    // Stops a run that still goes, lets a message it waits on go unanswered,
    // and waits for its thread.
    ~RunWorker() override;

    // Starts a run of `job` with a finder set up like `like`. Only when no
    // run goes. With `confirmAbove`, the files the masks find are counted
    // first, and when there are more the user is asked whether to run.
    // With `plan`, the run writes only what it lets through; with
    // `preview`, it writes nothing and fills the preview instead. Both
    // must outlive the run.
    void start(JobSettings job, const TFindFile& like, std::optional<std::uint64_t> confirmAbove = std::nullopt,
               const WritePlan* plan = nullptr, JobPreview* preview = nullptr);
    // Starts the undo of the last run in `startDir` (engine/undo.h), with
    // its lines and counts as a run's. Only when no run goes.
    void startUndo(const std::string& startDir);
    bool running() const { return m_thread.joinable(); }
    // The run ends after the page in hand.
    void requestStop() { m_stop = true; }

    // The job of the run that goes or went last.
    const JobSettings& job() const { return m_job; }
    // The run's time, without the time its modal messages were open.
    qint64 elapsedMs() const { return m_elapsedMs >= 0 ? m_elapsedMs : m_clock.elapsed() - m_view.modalMs(); }
    // The counts so far, or of the run that went last.
    RunSummary soFar() const { return running() ? m_view.soFar() : m_summary; }
    // The error that ended the last run, handed over once.
    std::exception_ptr takeError() { return std::exchange(m_error, nullptr); }

    void setProgressHook(QtRunLog::ProgressHook hook) { m_view.setProgressHook(std::move(hook)); }

signals:
    // A few times a second while a run goes, after its new lines are shown.
    void progressed();
    // The run is over and all its lines are shown.
    void finished();

private:
    void tick();
    void threadDone();

    QtRunLog m_view;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_elapsedMs = -1;
    JobSettings m_job;
    std::atomic<bool> m_stop{false};
    std::exception_ptr m_error;
    RunSummary m_summary;
    std::thread m_thread;
};

} // namespace sw::ui
