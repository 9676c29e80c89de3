/*
 * Clears and appends alike become operations in one queue, so their order survives the thread
 * change. Calls on the application object's thread drain the queue, then update the memos
 * directly. Calls from other threads only queue, and wait for the next drain.
 */
#include "qtrunview.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QThread>

#include "formutil.h"
#include "messages.h"

namespace sw::ui {

void QtRunView::clearFilesChanged() { put(Op::ClearFilesChanged, {}); }

void QtRunView::clearLog() { put(Op::ClearLog, {}); }

void QtRunView::addFilesChanged(const std::string& line) { put(Op::FilesChanged, line); }

void QtRunView::addLog(const std::string& line) { put(Op::Log, line); }

void QtRunView::showMessage(const std::string& text)
{
    // Puts earlier lines in the memos before the modal box blocks.
    flush();
    ShowMessage(text);
}

void QtRunView::put(Op op, const std::string& line)
{
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // If a writer queued A and B and this thread adds C, the memo shows A, B, C.
        flush();
        apply(op, line);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_pending.emplace_back(op, line);
}

void QtRunView::flush()
{
    std::vector<std::pair<Op, std::string>> pending;
    {
        std::lock_guard lock(m_mutex);
        // The swap empties the queue under the lock, so writers need not wait for the widget
        // updates.
        pending.swap(m_pending);
    }
    for (const auto& [op, line] : pending)
        apply(op, line);
}

void QtRunView::apply(Op op, const std::string& line)
{
    switch (op) {
    case Op::ClearFilesChanged:
        m_filesChanged.clear();
        break;
    case Op::ClearLog:
        m_log.clear();
        break;
    case Op::FilesChanged:
        m_filesChanged.appendPlainText(toQt(line));
        break;
    case Op::Log:
        m_log.appendPlainText(toQt(line));
        break;
    }
}

} // namespace sw::ui
