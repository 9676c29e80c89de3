// What a run writes to and asks through: the two lists of the run log
// ("Files changed" and "Log") and the modal message. The main window
// implements it with its memos and a message box, the command-line tool with
// its output streams, and tests record it.
#pragma once

#include <string>

namespace sw {

class RunView {
public:
    virtual ~RunView() = default;
    virtual void clearFilesChanged() = 0;
    virtual void clearLog() = 0;
    virtual void addFilesChanged(const std::string& line) = 0;
    virtual void addLog(const std::string& line) = 0;
    // A modal message; returns when the user has closed it.
    virtual void showMessage(const std::string& text) = 0;
};

} // namespace sw
