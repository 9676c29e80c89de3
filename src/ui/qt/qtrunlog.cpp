#include "ui/qt/qtrunlog.h"

#include <QObject>
#include <QPlainTextEdit>
#include <QStringList>

#include "ui/qt/formutil.h"
#include "ui/qt/messages.h"

namespace sw::ui {

namespace {

void apply(QPlainTextEdit& memo, const RunViewBuffer::Lines& pending)
{
    if (pending.clear)
        memo.clear();
    if (pending.lines.empty())
        return;
    // One paragraph per line, added in one edit: far cheaper than a call
    // per line.
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(pending.lines.size()));
    for (const std::string& line : pending.lines)
        lines.append(toQt(line));
    memo.appendPlainText(lines.join(QLatin1Char('\n')));
}

} // namespace

QtRunLog::QtRunLog(QPlainTextEdit& filesChanged, QPlainTextEdit& log, QObject& context)
    : m_filesChangedMemo(filesChanged), m_logMemo(log), m_context(context)
{
}

void QtRunLog::wakeWindow()
{
    // Dropped when the context goes first; abandon() has then let the run
    // go on.
    QMetaObject::invokeMethod(&m_context, [this] { runWaitingBoxes(); }, Qt::QueuedConnection);
}

void QtRunLog::messageBox(const std::string& text) { ShowMessage(text); }

bool QtRunLog::questionBox(const std::string& question) { return askYesNo(question); }

void QtRunLog::flush()
{
    Lines filesChanged;
    Lines log;
    takeLines(filesChanged, log);
    apply(m_filesChangedMemo, filesChanged);
    apply(m_logMemo, log);
}

} // namespace sw::ui
