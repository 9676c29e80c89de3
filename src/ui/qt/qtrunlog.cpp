/*
 * Carries a run's lines, counts and questions from its threads to the window's thread. Writers
 * only fill the pending buffers under m_mutex; flush() swaps them out and touches the memos
 * without holding it. A box goes the other way round: onWindowThread queues it to the context and
 * blocks the caller until it is answered or abandon() is called.
 */
#include "ui/qt/qtrunlog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPlainTextEdit>

#include <memory>
#include <utility>

#include "form/runproblems.h"
#include "ui/qt/formutil.h"
#include "ui/qt/messages.h"

namespace sw::ui {

QtRunLog::QtRunLog(QPlainTextEdit& filesChanged, QPlainTextEdit& log, QObject& context)
    : m_filesChangedMemo(filesChanged), m_logMemo(log), m_context(context)
{
}

// The caller holds m_mutex. After "a", a clear and then "b", the buffer holds the clear flag and
// just "b", so apply() empties the memo before it appends.
void QtRunLog::clearPending(Pending& pending)
{
    // Lines not yet shown would be cleared with the rest.
    pending.clear = true;
    pending.lines.clear();
}

void QtRunLog::clearFilesChanged()
{
    const std::lock_guard lock(m_mutex);
    clearPending(m_filesChanged);
}

void QtRunLog::clearLog()
{
    const std::lock_guard lock(m_mutex);
    clearPending(m_log);
}

void QtRunLog::addFilesChanged(const std::string& line)
{
    QString text = toQt(line); // converted here, off the window's thread
    const std::lock_guard lock(m_mutex);
    m_filesChanged.lines.append(std::move(text));
}

void QtRunLog::addLog(const std::string& line)
{
    QString text = toQt(line);
    const std::lock_guard lock(m_mutex);
    m_log.lines.append(std::move(text));
}

void QtRunLog::progress(const RunSummary& soFar)
{
    {
        const std::lock_guard lock(m_mutex);
        m_soFar = soFar;
    }
    // Called outside the lock, so a hook that holds the run here does not block flush() on the
    // window's thread.
    if (m_progressHook)
        m_progressHook(soFar);
}

// Calling this on the window's thread would hang: it would wait for a queued call that only that
// thread can run.
bool QtRunLog::onWindowThread(std::function<void()> box)
{
    std::unique_lock lock(m_mutex);
    if (m_abandoned)
        return false;
    const std::uint64_t ticket = ++m_messagesAsked;
    lock.unlock();
    // Dropped unanswered when the context goes first; abandon() has then
    // let this run go on.
    QMetaObject::invokeMethod(
        &m_context,
        [this, box = std::move(box), ticket] {
            flush(); // the lists show everything before the box
            QElapsedTimer open;
            open.start();
            // No lock is held while the box is open, so flush() and other writers can go on.
            box();
            m_modalMs += open.elapsed();
            {
                const std::lock_guard answered(m_mutex);
                m_messagesAnswered = ticket;
            }
            m_answered.notify_all();
        },
        Qt::QueuedConnection);
    lock.lock();
    m_answered.wait(lock, [&] { return m_messagesAnswered >= ticket || m_abandoned; });
    // False when the wait ended through abandon() with this ticket unanswered.
    return m_messagesAnswered >= ticket;
}

void QtRunLog::showMessage(const std::string& text)
{
    onWindowThread([text] { ShowMessage(text); });
}

bool QtRunLog::ask(const std::string& question)
{
    // Shared with the window's thread, which may outlive this call when the
    // window goes away first.
    auto yes = std::make_shared<std::atomic<bool>>(false);
    // The answer counts only if the box has run; otherwise the result is No.
    return onWindowThread([question, yes] { *yes = askYesNo(question); }) && *yes;
}

void QtRunLog::problem(const Problem& p)
{
    bool box = false;
    {
        // The flag is read and set under one lock, so two threads reporting at once cannot both
        // find it unset. The lock must be released before showMessage(), which takes the same
        // mutex.
        const std::lock_guard lock(m_mutex);
        const ProblemShown shown = showProblem(p, m_problemBoxShown);
        m_log.lines.append(toQt(shown.logLine));
        box = shown.box;
        m_problemBoxShown = m_problemBoxShown || box;
    }
    if (box)
        showMessage(p.text);
}

void QtRunLog::apply(QPlainTextEdit& memo, Pending& pending)
{
    if (pending.clear)
        memo.clear();
    // One paragraph per line, added in one edit: far cheaper than a call
    // per line.
    if (!pending.lines.isEmpty())
        memo.appendPlainText(pending.lines.join(QLatin1Char('\n')));
}

void QtRunLog::flush()
{
    Pending filesChanged;
    Pending log;
    {
        const std::lock_guard lock(m_mutex);
        std::swap(filesChanged, m_filesChanged);
        std::swap(log, m_log);
    }
    apply(m_filesChangedMemo, filesChanged);
    apply(m_logMemo, log);
}

RunSummary QtRunLog::soFar() const
{
    const std::lock_guard lock(m_mutex);
    return m_soFar;
}

// Pending lines and m_abandoned stay as they are.
void QtRunLog::resetCounts(std::size_t maskCount)
{
    const std::lock_guard lock(m_mutex);
    m_soFar = RunSummary{};
    m_soFar.maskCount = maskCount;
    m_problemBoxShown = false;
    m_modalMs = 0;
}

void QtRunLog::abandon()
{
    {
        // Setting the flag under the mutex keeps a waiter from missing the wake-up between its
        // check and its sleep.
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_answered.notify_all();
}

} // namespace sw::ui
