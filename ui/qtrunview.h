// The run log and the modal message of a run, shown in the main window: the
// "Files changed" and "Log" memos, and ShowMessage boxes. The run may call
// it from its writer thread: such lines wait in a buffer until the window's
// thread shows them (flush()).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

    // Shows what other threads left; call on the window's thread.
    void flush();

private:
    enum class Op { ClearFilesChanged, ClearLog, FilesChanged, Log };
    void put(Op op, const std::string& line);
    void apply(Op op, const std::string& line);

    QPlainTextEdit& m_filesChanged;
    QPlainTextEdit& m_log;
    std::mutex m_mutex;
    std::vector<std::pair<Op, std::string>> m_pending;
};

} // namespace sw::ui
