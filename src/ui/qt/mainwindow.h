// TForm1, the main window: it draws a MainForm (form/mainform.h), which
// holds the job settings under the controls' names and decides what every
// handler does, and wires the widgets to it. Before a handler runs, the
// window copies what the user typed into the form; afterwards it draws what
// the form changed. It never walks folders or reads files itself.
//
// The window is built with every control at its specified place, and a
// status line along its bottom; below the end marker a check box keeps each
// page's line ends. The specified places are the smallest the window gets:
// a larger window gives the two lists the room, and a screen too small for
// it (a high scale factor, say) gets the whole form drawn smaller, font and
// all, so that every control stays on screen and none covers another. Creating it runs the creation handler: load the
// settings and, with four or more arguments, start the job given on the
// command line, which posts the request to end the program when it is over.
// Closing it saves the settings; when that fails the window stays.
//
// A run goes on a RunWorker's thread beside the window; the worker's
// progress and end reach the form, which says what GO reads, which controls
// are locked and what the status line shows. Closing the window or a stop
// request from outside (a signal) during a run stops it after the page in
// hand and then closes the window.
#pragma once

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/jobsettings.h"
#include "core/runlog.h"
#include "engine/findfile.h"
#include "form/mainform.h"
#include "ui/qt/openfiledialog.h"

class QCheckBox;
class QFrame;
class QMenu;
class QTextCursor;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace sw::ui {

class PreviewWindow;
class RunWorker;
class TForm2;

class TForm1 : public QWidget, private MainFormHost {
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
    void setMaskDialog(TForm2* dialog);
    MainForm& form() { return m_form; }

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
    QCheckBox* keepLineEnds = nullptr;
    // Beside GO, below it: runs the job without writing.
    QPushButton* PreviewButton = nullptr;
    QPushButton* undoButton = nullptr;
    QLabel* statusLine = nullptr;
    // The pages of the last preview and the diff of the selected one.
    PreviewWindow* previewWindow = nullptr;

    OpenFileDialog OpenDialog2;  // chooses the insert file
    FolderDialog StartDirDialog; // chooses the start directory

    // Opens a page (or a folder) with the desktop's program for it; tests
    // put in an opener of their own.
    using PathOpener = std::function<void(const std::string& path)>;
    void setPathOpener(PathOpener opener) { m_openPath = std::move(opener); }
    // The context menu of "Files changed" or "Log" at a point of its viewport.
    std::unique_ptr<QMenu> listMenu(QPlainTextEdit* list, const QPoint& at);
    // How much smaller than specified the form is drawn (1: not at all).
    double zoom() const { return m_zoom; }

signals:
    // The user closed the window and the settings were saved.
    void closedByUser();
    // A run is over and its lines are shown (before any error box).
    void runFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void createControls();
    // The preview window shows the form's preview, or that there is none.
    void showPreview();
    void connectHandlers();
    // Runs a handler of the form through the guard, after copying what the
    // user typed into the form.
    template <class Handler>
    bool handle(Handler&& handler);
    // The user can type into the edit fields and select in the list.
    void readControls(MainFormValues& values) const;
    void drawList();
    void watchStopRequest();
    // Places every control for the window's size and screen.
    void layoutControls();
    double zoomForScreen() const;
    void place(QWidget* widget, const QRect& specified, double moveX = 0, double growX = 0, bool moveY = false,
               bool growY = false);
    void showStatus();
    // The page named by the line of `list` at the text cursor, if any.
    std::optional<std::string> pathAtCursor(const QTextCursor& cursor) const;
    void openPath(const std::string& path);

    // MainFormHost
    void controlsChanged(const FormChanges& what) override;
    void showMessage(const std::string& text) override;
    void showError(std::exception_ptr error) override;
    std::optional<std::string> chooseInsertFile() override;
    std::optional<std::string> chooseStartFolder(const std::string& current) override;
    bool confirm(const std::string& question) override;
    void showMaskDialog() override;
    void startRun(const JobSettings& job) override;
    void startPreview(const JobSettings& job, JobPreview& preview) override;
    std::optional<std::uint64_t> pagesToUndo(const std::string& startDir) override;
    void startUndo(const std::string& startDir) override;
    void requestStop() override;
    RunProgress runProgress() const override;
    void runEnded() override;
    void endProgram() override;
    void closeWindow() override;

    MainForm m_form;
    std::unique_ptr<sw::TFindFile> m_ff;
    TForm2* m_maskDialog = nullptr;
    std::unique_ptr<RunWorker> m_worker;
    const std::atomic<bool>* m_stopRequest = nullptr;
    QTimer m_stopRequestPoll;
    PathOpener m_openPath;
    double m_zoom = 1.0;
    bool m_screenWatched = false;
    struct Placed {
        QWidget* widget;
        QRect specified;
        double moveX, growX;
        bool moveY, growY;
    };
    std::vector<Placed> m_placed;
};

} // namespace sw::ui
