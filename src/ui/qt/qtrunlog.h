// The run log of a run that goes beside the Qt window: the buffer of
// form/runview.h, whose lines the window's thread appends to the two memos
// (flush), and whose boxes are handed to the window's thread through the
// event loop of a context object that lives there.
#pragma once

#include "form/runview.h"

class QObject;
class QPlainTextEdit;

namespace sw::ui {

class QtRunLog : public RunViewBuffer {
public:
    // `context` lives on the window's thread and outlives the view's use by
    // the run; the message boxes are shown through it.
    QtRunLog(QPlainTextEdit& filesChanged, QPlainTextEdit& log, QObject& context);

    // Appends the lines that came since the last flush to the memos.
    void flush();

protected:
    void wakeWindow() override;
    void showLines() override { flush(); }
    void messageBox(const std::string& text) override;
    bool questionBox(const std::string& question) override;

private:
    QPlainTextEdit& m_filesChangedMemo;
    QPlainTextEdit& m_logMemo;
    QObject& m_context;
};

} // namespace sw::ui
