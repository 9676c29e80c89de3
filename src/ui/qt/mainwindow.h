// TForm1, the main window. Its controls hold the job settings (start
// directory, insert file, the two markers, the mask list) and show the run
// log; its handlers read those controls into a JobSettings and hand it to
// the engine or the settings store. It never walks folders or reads files
// itself.
//
// The window is built with every control at a fixed place, and a status
// line along its bottom. Creating it runs the creation handler: load the
// settings and, with four or more arguments, start the job given on the
// command line, which posts the request to end the program when it is over.
// Closing it saves the settings; when that fails the window stays.
//
// A run goes on a RunWorker's thread beside the window: GO then reads
// "Stop", the job's controls are disabled, and the status line shows how far
// it has come; afterwards, what it did. Closing the window or a stop request
// from outside (a signal) during a run stops it after the page in hand and
// then closes the window.
#pragma once

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/findfile.h"
#include "core/jobsettings.h"
#include "ui/qt/openfiledialog.h"
#include "core/runlog.h"

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace sw::ui {

class RunWorker;
class TForm2;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // args: the process's arguments, the program name first. stopRequest,
    // when given, is a flag set from outside (by a signal) that the window
    // watches: it then ends a run and closes as the user would.
    explicit TForm1(const std::vector<std::string>& args, const std::atomic<bool>* stopRequest = nullptr,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // The add-mask dialog, created after this window; until it is set, the
    // add-mask button does nothing.
    void setMaskDialog(TForm2* dialog) { m_maskDialog = dialog; }

    // The job settings as the controls hold them, and back.
    JobSettings job() const;
    void setJob(const JobSettings& job);
    // Appends a mask, unchanged, to the end of the mask list.
    void appendMask(const std::string& mask);

    sw::TFindFile& ff() const { return *m_ff; }

    bool running() const;
    // The counts of the run that goes, or went last.
    RunSummary summary() const;
    // Called on the run's thread after every page and at every new mask;
    // tests hold a run in the middle with it.
    void setRunHook(std::function<void(const RunSummary&)> hook);

    // The handlers. Each may throw; the signal connections run them through
    // the guard, which shows the error box.
    void FormCreate(const std::vector<std::string>& args);
    void FormClose();
    void Button1Click(QObject* sender);
    void Button2Click();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();

    QLabel* Label4 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label5 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* editdir = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label6 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QLabel* statusLine = nullptr;

    OpenFileDialog OpenDialog2; // chooses the insert file
    OpenFileDialog OpenDialog3; // chooses the start directory

signals:
    // The user closed the window and the settings were saved.
    void closedByUser();
    // A run is over and its lines are shown (before any error box).
    void runFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createControls();
    void connectHandlers();
    void postTermination();
    void startRun();
    void runOver();
    void showRunState();
    void watchStopRequest();

    std::unique_ptr<sw::TFindFile> m_ff;
    TForm2* m_maskDialog = nullptr;
    std::unique_ptr<RunWorker> m_worker;
    // The run was started from the command line: when it is over, the
    // program ends (unless an error ended the run).
    bool m_commandLineRun = false;
    // The window was asked to close during a run.
    bool m_closeAfterRun = false;
    const std::atomic<bool>* m_stopRequest = nullptr;
    QTimer m_stopRequestPoll;
};

} // namespace sw::ui
