// MainForm: what the main window decides, without a toolkit. It holds the
// values of the window's controls under the controls' names, runs the
// handlers under theirs, and keeps the state of a run that goes beside the
// window: idle, running, or stopping after the page in hand.
//
// A front end (the Qt window, or a native one) owns a MainForm and
// implements MainFormHost for what only it can do: draw, show modal boxes
// and file dialogs, run the job on a worker thread, end the program.
// Data flows like this: before it runs a handler, the front end writes what
// the user typed into the values here; a handler that changes values says
// which through MainFormHost::controlsChanged, and the front end draws them.
// Button1Click hands the job to MainFormHost::startRun; the front end then
// calls runProgressed while the run goes and runOver once its lines are
// shown, both on the window's own thread.
//
// Handlers may throw an AppError; the front end runs each through the one
// guard that shows the error box.
//
// Beyond the handlers the form guards against slips: the second click of a
// double-click on GO neither stops the run it started nor starts another, GO
// without an insert file starts nothing, a run over a whole disk or home
// folder asks first, and a start directory that does not exist is flagged
// in its field as soon as it is typed.
//
// Preview runs the job without writing (form/preview.h): the pages that
// would change fill Files changed, and the front end shows the diff of the
// one selected. GO after it, while the job's fields are still the ones
// previewed, hands the run the preview's plan (runPlan), so that it writes
// exactly what was shown; a change to the job drops the preview.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/jobsettings.h"
#include "core/runlog.h"
#include "form/preview.h"
#include "form/runsize.h"

namespace sw {

class MaskForm;

enum class RunState { idle, running, stopping };

// Which values a handler changed. runState covers GO's caption, the locked
// controls and the status line.
struct FormChanges {
    bool editdir = false;
    bool Label1 = false;
    bool Edit1 = false;
    bool Edit2 = false;
    bool ListBox1 = false;
    bool runState = false;
    bool keepLineEnds = false;
    bool startDirHint = false;
    bool preview = false; // a preview came or went (MainForm::preview)
};

// Presses of GO within this time of a run's start are the rest of a
// double-click, not a wish to stop (or to run again).
inline constexpr std::int64_t kRunPressGraceMs = 500;

inline constexpr const char* kMsgNoInsertFile =
    "No insert file is chosen. Choose one with \"Change Insert File\" first.";
inline constexpr const char* kStartDirMissing = "No such folder: ";
// "Undo last run" with no run in the start folder to take back: the folder
// follows.
inline constexpr const char* kMsgNoRunToUndo = "There is no run to undo in this folder: ";

class MainFormHost {
public:
    virtual ~MainFormHost() = default;

    virtual void controlsChanged(const FormChanges& what) = 0;
    // The modal message; returns when it has been closed.
    virtual void showMessage(const std::string& text) = 0;
    // The error box for an error that ended a run.
    virtual void showError(std::exception_ptr error) = 0;
    // The two open-file dialogs: the path the user confirmed, or nothing.
    virtual std::optional<std::string> chooseInsertFile() = 0;
    // The folder chooser for the start directory, opened at `current`: the
    // folder the user confirmed, or nothing.
    virtual std::optional<std::string> chooseStartFolder(const std::string& current) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool confirm(const std::string& question) = 0;
    // Shows the add-mask dialog modally, when there is one.
    virtual void showMaskDialog() = 0;

    // Starts `job` on a thread beside the window.
    virtual void startRun(const JobSettings& job) = 0;
    // Starts `job` beside the window without writing, its view passed
    // through a PreviewLog into `preview` and its plan noted there
    // (RunOptions::record). Only a front end with a Preview button is asked;
    // by default it says that it has none.
    virtual void startPreview(const JobSettings& job, JobPreview& preview);
    // The number of pages the last run in `startDir` changed, as its undo
    // journal has them; nothing when there is no run to undo there. Only a
    // front end with an undo button is asked; by default it says that it
    // has none.
    virtual std::optional<std::uint64_t> pagesToUndo(const std::string& startDir);
    // Starts the undo of that run on a thread beside the window; it ends
    // like a run (runProgressed, runOver).
    virtual void startUndo(const std::string& startDir);
    // The run ends after the page in hand.
    virtual void requestStop() = 0;
    // The counts of the run that goes, or went last, and its time so far.
    struct RunProgress {
        RunSummary soFar;
        std::int64_t elapsedMs = 0;
    };
    virtual RunProgress runProgress() const = 0;
    // A run is over and the controls show it (before any error box).
    virtual void runEnded() = 0;

    // Asks the program to end once the window has been shown, without
    // closing the window (so nothing is saved).
    virtual void endProgram() = 0;
    // Closes the window as the user would.
    virtual void closeWindow() = 0;
};

// The list box: its items in order and the selected one (-1: none).
struct ListBoxValues {
    std::vector<std::string> Items;
    int ItemIndex = -1;
};

// The values of the main window's controls that hold the job: start
// directory, insert file, start and end marker, mask list.
struct MainFormValues {
    std::string editdir;
    std::string Label1;
    std::string Edit1;
    std::string Edit2;
    ListBoxValues ListBox1;
    // The check box "Keep each file's line ends".
    bool keepLineEnds = false;

    // The job settings as the controls hold them.
    JobSettings job() const
    {
        return JobSettings{editdir, Label1, Edit1, Edit2, ListBox1.Items,
                           keepLineEnds ? LineEnds::Keep : LineEnds::CrLf};
    }
};

class MainForm : public MainFormValues {
public:
    // folderPart is the system's rule for the folder of a path
    // (plat::folderPart), which the start-directory dialog needs.
    using FolderPart = std::string (*)(const std::string& path);
    MainForm(MainFormHost& host, FolderPart folderPart);

    // The file-system questions the guards ask (plat::directoryExists and
    // plat::sameFile); without them no folder is flagged and only the
    // spelling tells a disk's root.
    using FolderExists = bool (*)(const std::string& path);
    using SameFile = bool (*)(const std::string& a, const std::string& b);
    void setFileSystem(FolderExists folderExists, SameFile sameFile);
    // The user's home folder, which a run asks about first (from HOME, or
    // USERPROFILE on Windows, by default).
    void setHomeFolder(std::string home) { m_home = std::move(home); }
    // A run from GO that finds more files than this asks first (the front
    // end counts them beside the window: runsize.h).
    void setConfirmFilesAbove(std::uint64_t files) { m_confirmFilesAbove = files; }
    // For the run being started: the count above which it asks, or nothing
    // (a job typed on the command line was meant as typed).
    std::optional<std::uint64_t> runConfirmFilesAbove() const
    {
        return m_commandLineRun ? std::nullopt : std::optional<std::uint64_t>(m_confirmFilesAbove);
    }
    // Milliseconds from any fixed point; tests put in a clock of their own.
    void setClock(std::function<std::int64_t()> nowMs) { m_clock = std::move(nowMs); }

    // Sets the controls from job settings.
    void setJob(const JobSettings& job);
    // Appends a mask, unchanged, to the end of the mask list.
    void appendMask(const std::string& mask);

    // The add-mask dialog's form, once the dialog exists; until then the
    // add-mask button does nothing.
    void setMaskForm(MaskForm* maskForm) { m_maskForm = maskForm; }

    // The run state and what the window shows of it.
    RunState runState() const { return m_runState; }
    bool running() const { return m_runState != RunState::idle; }
    // "GO", or "Stop" while a run goes.
    const char* Button1Caption() const;
    // A preview is being made, or the run is one.
    bool previewing() const { return running() && m_previewRun; }
    // The preview made last, while the controls still hold its job and no
    // run goes; nothing otherwise.
    const JobPreview* preview() const
    {
        return running() || !m_preview || m_preview->job() != job() ? nullptr : m_preview.get();
    }
    // For the run being started or going: the plan it follows, a preview's,
    // or nothing (a normal run).
    const WritePlan* runPlan() const { return m_planned ? &m_planned->plan() : nullptr; }
    // During a run the job's controls take no input, and Enter starts
    // nothing (stopping takes the button itself).
    bool jobLocked() const { return running(); }
    const std::string& statusText() const { return m_status; }
    // What is wrong with the start directory as typed ("No such folder:
    // ..."), or nothing.
    const std::string& startDirHint() const { return m_startDirHint; }

    // The page a line of "Files changed" or "Log" names, for opening it:
    // a line that begins with the start directory of the last run.
    std::optional<std::string> pathOfLine(const std::string& line) const;
    // The folder a page lies in.
    std::string folderOf(const std::string& path) const;

    // The handlers.
    // Loads the settings and, with four or more arguments (args[0] is the
    // program name), runs the job given there; the program ends when that
    // run is over, unless an error ended it.
    void FormCreate(const std::vector<std::string>& args);
    // Saves the settings, unless the controls still hold what a failed load
    // left: those values were only half read, and would overwrite what is
    // stored.
    void FormClose();
    // GO: starts a run, which after a preview of the same job writes only
    // what it showed; during a run, Stop.
    void Button1Click();
    // Preview: runs the job without writing. Nothing during a run.
    void PreviewClick();
    // The user changed a value of the job in a control the form is not told
    // of otherwise (the markers, the line-ends box): a preview of other
    // values is dropped.
    void jobEdited();
    // The insert file, and the markers from its name.
    void Button2Click();
    // The start directory, from a folder chooser.
    void SpeedButton1Click();
    // The user typed into the start directory.
    void editdirChanged();
    // Adds a mask through the add-mask dialog.
    void SpeedButton2Click();
    // Deletes the selected mask.
    void SpeedButton3Click();
    // The about message.
    void SpeedButton4Click();
    // "Undo last run": after a confirmation that names the start folder and
    // the pages, the last run there is taken back (where a page still holds
    // what it wrote), its result in the two lists as a run's.
    void UndoClick();

    // The user closes the window. During a run it stops the run and closes
    // once that is over (false now); otherwise it saves (FormClose, which
    // may throw and so keep the window) and the window may close (true).
    bool closeQuery();
    // A stop request from outside (a signal): close as the user would, after
    // the run when one goes.
    void stopRequested();

    // From the front end: a run has come further; a run is over and its
    // lines are shown, `error` being what ended it, if anything.
    void runProgressed();
    void runOver(std::exception_ptr error);

private:
    void showRunState(bool previewChanged = false);
    void checkStartDir();
    // A start folder whose run would reach most of a disk: a root, or the
    // home folder itself.
    enum class BroadStart { no, disk, home };
    BroadStart broadStartDir(const std::string& dir) const;
    void stopAndCloseAfterRun();
    // The checks before a run or a preview: false when it is not to start.
    bool mayStart(bool preview);
    void dropPreview();

    MainFormHost& m_host;
    FolderPart m_folderPart;
    FolderExists m_folderExists = nullptr;
    SameFile m_sameFile = nullptr;
    std::string m_home;
    std::function<std::int64_t()> m_clock;
    std::optional<std::int64_t> m_lastStart;
    std::uint64_t m_confirmFilesAbove = kConfirmFilesAbove;
    std::string m_startDirHint;
    MaskForm* m_maskForm = nullptr;
    RunState m_runState = RunState::idle;
    std::string m_status;
    // The job of the run that goes or went last, for the mask's name.
    JobSettings m_runJob;
    // The run that goes or went last is an undo.
    bool m_undoing = false;
    // The run was started from the command line: when it is over, the
    // program ends (unless an error ended the run).
    bool m_commandLineRun = false;
    // The window was asked to close during a run.
    bool m_closeAfterRun = false;
    // What the controls showed after a load that failed halfway.
    std::optional<JobSettings> m_halfLoaded;
    // The preview being made or made last, the one whose plan the run that
    // goes follows, and whether the run is a preview.
    std::unique_ptr<JobPreview> m_preview;
    std::unique_ptr<JobPreview> m_planned;
    bool m_previewRun = false;
};

} // namespace sw
