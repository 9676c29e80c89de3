// The run log and the modal message of a run, shown in the main window: the
// "Files changed" and "Log" memos, and ShowMessage boxes.
#pragma once

#include "runview.h"

class QPlainTextEdit;

namespace sw::ui {

class QtRunView : public RunView {
public:
    QtRunView(QPlainTextEdit& filesChanged, QPlainTextEdit& log) : m_filesChanged(filesChanged), m_log(log) {}

    void clearFilesChanged() override;
    void clearLog() override;
    void addFilesChanged(const std::string& line) override;
    void addLog(const std::string& line) override;
    void showMessage(const std::string& text) override;

private:
    QPlainTextEdit& m_filesChanged;
    QPlainTextEdit& m_log;
};

} // namespace sw::ui
