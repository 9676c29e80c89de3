#include "qtrunview.h"

#include <QPlainTextEdit>

#include "formutil.h"
#include "messages.h"

namespace sw::ui {

void QtRunView::clearFilesChanged() { m_filesChanged.clear(); }

void QtRunView::clearLog() { m_log.clear(); }

void QtRunView::addFilesChanged(const std::string& line) { m_filesChanged.appendPlainText(toQt(line)); }

void QtRunView::addLog(const std::string& line) { m_log.appendPlainText(toQt(line)); }

void QtRunView::showMessage(const std::string& text) { ShowMessage(text); }

} // namespace sw::ui
