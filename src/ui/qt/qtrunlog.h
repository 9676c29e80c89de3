// The run log of a run that goes beside the window. The engine calls the
// view from its own threads: lines and counts go into a buffer under a lock,
// and the window's thread takes them out a few times a second (flush) and
// appends each list's new lines to its memo in one piece, in the order they
// came. A modal message is passed over to the window's thread, after the
// lines written before it, and the run waits until the user has closed it;
// the time it was open is kept apart, so that the run's time leaves it out.
// Of a run's problems only the first that asks for a box shows one
// (form/runproblems.h); each gets its Log line with the system's reason.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/runlog.h"

class QObject;
class QPlainTextEdit;

namespace sw::ui {

class QtRunLog : public RunLog {
public:
    // `context` lives on the window's thread and outlives the view's use by
    // the run; the message boxes are shown through it.
    QtRunLog(QPlainTextEdit& filesChanged, QPlainTextEdit& log, QObject& context);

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
    // Appends the lines that came since the last flush to the memos.
    void flush();
    RunSummary soFar() const;
    // How long the run's modal messages were open so far.
    std::int64_t modalMs() const { return m_modalMs.load(); }
    // Counts start again from nothing, for a new run over `maskCount` masks.
    void resetCounts(std::size_t maskCount);
    // From now on a message returns at once without a box, also one that
    // waits for its answer now: the window is going away.
    void abandon();

    // Called on the run's thread after the counts have been taken, with
    // them; tests hold a run in the middle with it.
    using ProgressHook = std::function<void(const RunSummary&)>;
    void setProgressHook(ProgressHook hook) { m_progressHook = std::move(hook); }

private:
    struct Pending {
        bool clear = false;
        QStringList lines;
    };
    static void clearPending(Pending& pending);
    // Runs `box` on the window's thread, after the lines so far are shown,
    // and waits until it has run (or the window went away: false).
    bool onWindowThread(std::function<void()> box);
    static void apply(QPlainTextEdit& memo, Pending& pending);

    QPlainTextEdit& m_filesChangedMemo;
    QPlainTextEdit& m_logMemo;
    QObject& m_context;
    ProgressHook m_progressHook;

    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    Pending m_filesChanged;
    Pending m_log;
    RunSummary m_soFar;
    std::uint64_t m_messagesAsked = 0;
    std::uint64_t m_messagesAnswered = 0;
    bool m_abandoned = false;
    bool m_problemBoxShown = false;
    std::atomic<std::int64_t> m_modalMs{0};
};

} // namespace sw::ui
