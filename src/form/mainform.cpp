#include "form/mainform.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "core/errors.h"
#include "core/numbertext.h"
#include "core/pathsyntax.h"
#include "form/maskform.h"
#include "form/markername.h"
#include "form/startup.h"
#include "settings/jobstore.h"

namespace sw {

namespace {

// Seconds with one decimal, as "12.3 s", whatever the process's locale. An
// exact tie (x.x5 when it is a binary fraction: 1.25, 1.75 s) rounds up, as
// the window has always shown it; other times round to the nearer tenth.
std::string secondsText(std::int64_t ms)
{
    const std::int64_t rest = ms % 1000;
    if (rest == 250 || rest == 750) {
        const std::int64_t tenths = ms / 100 + 1;
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
    }
    char buffer[32];
    const std::to_chars_result r =
        std::to_chars(buffer, std::end(buffer), static_cast<double>(ms) / 1000.0, std::chars_format::fixed, 1);
    return std::string(buffer, r.ptr) + " s";
}

// How far a run has come: the mask in hand, pages checked and changed, and
// the time so far.
std::string runningText(const RunSummary& soFar, const JobSettings& job, std::int64_t ms)
{
    if (soFar.maskIndex == 0)
        return "Starting the run; " + secondsText(ms);
    std::string mask;
    if (soFar.maskIndex <= job.masks.size())
        mask = " (" + job.masks[soFar.maskIndex - 1] + ")";
    std::string problems;
    if (soFar.problems > 0)
        problems = ", problems " + groupedNumber(soFar.problems);
    return "Mask " + std::to_string(soFar.maskIndex) + " of " + std::to_string(soFar.maskCount) + mask +
           ": pages checked " + groupedNumber(soFar.checked) + ", changed " + groupedNumber(soFar.changed) +
           problems + "; " + secondsText(ms);
}

// An undo going, and once it is over.
std::string undoText(const RunSummary& soFar, std::int64_t ms, const char* how)
{
    return std::string(how) + ": pages checked " + groupedNumber(soFar.checked) + ", put back " +
           groupedNumber(soFar.changed) + ", problems " + groupedNumber(soFar.problems) + "; " + secondsText(ms);
}

std::string undoQuestion(const std::string& folder, std::uint64_t pages)
{
    return "Undo the last run in " + folder + "?\n\nIt changed " + groupedNumber(pages) +
           (pages == 1 ? " page" : " pages") +
           ". Each one that still holds what the run wrote gets its old text back; a page changed since is "
           "left alone and named in the Log.";
}

// What a run did, once it is over.
std::string summaryText(const RunSummary& summary, std::int64_t ms, bool failed)
{
    const char* how = failed ? "Ended by an error" : summary.stopped ? "Stopped" : "Done";
    return std::string(how) + ": pages checked " + groupedNumber(summary.checked) + ", changed " +
           groupedNumber(summary.changed) + ", without markers " + groupedNumber(summary.noMarkers) + ", problems " +
           groupedNumber(summary.problems) + "; " + secondsText(ms);
}

// What a preview found; only a whole one is kept for GO.
std::string previewSummaryText(const RunSummary& summary, std::int64_t ms, bool failed)
{
    const char* how = failed ? "Preview ended by an error" : summary.stopped ? "Preview stopped" : "Preview";
    std::string text = std::string(how) + ": pages checked " + groupedNumber(summary.checked) + ", would change " +
                       groupedNumber(summary.changed) + ", without markers " + groupedNumber(summary.noMarkers) +
                       ", problems " + groupedNumber(summary.problems) + "; " + secondsText(ms);
    if (!failed && !summary.stopped && summary.changed > 0)
        text += ". GO writes the pages listed";
    return text;
}

constexpr FormChanges kJobControls{.editdir = true,
                                   .Label1 = true,
                                   .Edit1 = true,
                                   .Edit2 = true,
                                   .ListBox1 = true,
                                   .keepLineEnds = true,
                                   .startDirHint = true};

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string homeFromEnvironment()
{
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    return home ? home : "";
}

// The path without the separators at its end; a root ("/", "C:\\")
// becomes empty or its drive.
std::string withoutTrailingSeparators(std::string dir)
{
    while (!dir.empty() && (dir.back() == '/' || dir.back() == plat::kPathSeparator))
        dir.pop_back();
    return dir;
}

std::string broadRunQuestion(const std::string& dir, bool home)
{
    const std::string what = home ? "your whole home folder" : "a whole disk";
    return "The start directory \"" + dir + "\" is " + what +
           ". The run would change every file under it that matches a mask and holds both markers.\n\n"
           "Run the job there?";
}

} // namespace

void MainFormHost::startPreview(const JobSettings&, JobPreview&)
{
    throw AppError("This window cannot preview a run.");
}

std::optional<std::uint64_t> MainFormHost::pagesToUndo(const std::string&)
{
    throw AppError("This window cannot undo a run.");
}

void MainFormHost::startUndo(const std::string&)
{
    throw AppError("This window cannot undo a run.");
}

MainForm::MainForm(MainFormHost& host, FolderPart folderPart)
    : m_host(host), m_folderPart(folderPart), m_home(homeFromEnvironment()), m_clock(steadyMs)
{
}

void MainForm::setFileSystem(FolderExists folderExists, SameFile sameFile)
{
    m_folderExists = folderExists;
    m_sameFile = sameFile;
    checkStartDir();
}

void MainForm::checkStartDir()
{
    std::string hint;
    if (m_folderExists && !editdir.empty() && !m_folderExists(editdir))
        hint = kStartDirMissing + editdir;
    if (hint == m_startDirHint)
        return;
    m_startDirHint = std::move(hint);
    m_host.controlsChanged({.startDirHint = true});
}

void MainForm::editdirChanged()
{
    checkStartDir();
    jobEdited();
}

void MainForm::jobEdited()
{
    if (m_preview && !running() && m_preview->job() != job())
        dropPreview();
}

void MainForm::dropPreview()
{
    m_preview.reset();
    m_host.controlsChanged({.preview = true});
}

MainForm::BroadStart MainForm::broadStartDir(const std::string& dir) const
{
    const std::string trimmed = withoutTrailingSeparators(dir);
    if (trimmed.empty() && !dir.empty())
        return BroadStart::disk;
#ifdef _WIN32
    if (trimmed.size() == 2 && trimmed[1] == ':')
        return BroadStart::disk;
    // The root of the folder's drive, or of the current one.
    const std::string root = trimmed.size() >= 2 && trimmed[1] == ':' ? trimmed.substr(0, 2) + "\\" : "\\";
#else
    const std::string root = "/";
#endif
    // Another spelling of a root ("/.", "/usr/..").
    if (m_sameFile && m_sameFile(dir, root))
        return BroadStart::disk;
    if (!m_home.empty() &&
        (trimmed == withoutTrailingSeparators(m_home) || (m_sameFile && m_sameFile(dir, m_home))))
        return BroadStart::home;
    return BroadStart::no;
}

std::optional<std::string> MainForm::pathOfLine(const std::string& line) const
{
    const std::string& dir = m_runJob.startDir;
    if (dir.empty() || line.size() <= dir.size() || line.compare(0, dir.size(), dir) != 0)
        return std::nullopt;
    return line;
}

std::string MainForm::folderOf(const std::string& path) const { return m_folderPart(path); }

void MainForm::setJob(const JobSettings& job)
{
    editdir = job.startDir;
    Label1 = job.insertFile;
    Edit1 = job.startMarker;
    Edit2 = job.endMarker;
    ListBox1 = ListBoxValues{job.masks, -1};
    keepLineEnds = job.lineEnds == LineEnds::Keep;
    m_host.controlsChanged(kJobControls);
    checkStartDir();
    jobEdited();
}

void MainForm::appendMask(const std::string& mask)
{
    ListBox1.Items.push_back(mask);
    m_host.controlsChanged({.ListBox1 = true});
    jobEdited();
}

const char* MainForm::Button1Caption() const { return running() ? "Stop" : "GO"; }

void MainForm::FormCreate(const std::vector<std::string>& args)
{
    // What loaded before a failed read still shows in the window.
    JobSettings loaded;
    try {
        LoadJobSettings(loaded);
    } catch (...) {
        setJob(loaded);
        m_halfLoaded = loaded;
        throw;
    }
    setJob(loaded);

    JobSettings given = loaded;
    if (!applyCommandLine(args, given))
        return;
    setJob(given);
    // The run goes beside the window, which shows it; the request to end
    // the program follows when it is over.
    m_commandLineRun = true;
    Button1Click();
}

void MainForm::FormClose()
{
    if (m_halfLoaded && job() == *m_halfLoaded)
        return;
    SaveJobSettings(job());
}

void MainForm::Button1Click()
{
    if (m_lastStart && m_clock() - *m_lastStart < kRunPressGraceMs)
        return;
    if (running()) {
        m_host.requestStop(); // the button reads "Stop" now
        m_runState = RunState::stopping;
        showRunState();
        return;
    }
    if (!mayStart(false))
        return;
    m_lastStart = m_clock();
    m_runJob = job();
    // GO after a preview of this very job writes what it showed.
    const bool hadPreview = m_preview != nullptr;
    if (m_preview && m_preview->job() == m_runJob)
        m_planned = std::move(m_preview);
    m_preview.reset();
    m_previewRun = false;
    m_host.startRun(m_runJob);
    m_runState = RunState::running;
    showRunState(hadPreview);
}

void MainForm::PreviewClick()
{
    if (running() || !mayStart(true))
        return;
    m_lastStart = m_clock();
    m_runJob = job();
    auto preview = std::make_unique<JobPreview>(m_runJob);
    m_host.startPreview(m_runJob, *preview);
    m_preview = std::move(preview);
    m_previewRun = true;
    m_runState = RunState::running;
    showRunState(true);
}

bool MainForm::mayStart(bool preview)
{
    if (Label1.empty()) {
        // Said before anything is walked; a command-line job that names no
        // insert file leaves the window to the user.
        m_commandLineRun = false;
        m_host.showMessage(kMsgNoInsertFile);
        return false;
    }
    // Whoever typed the job on the command line meant it, and a preview
    // writes nothing.
    if (!m_commandLineRun && !preview) {
        const BroadStart broad = broadStartDir(editdir);
        if (broad != BroadStart::no && !m_host.confirm(broadRunQuestion(editdir, broad == BroadStart::home)))
            return false;
    }
    return true;
}

void MainForm::UndoClick()
{
    if (running())
        return;
    const std::optional<std::uint64_t> pages = m_host.pagesToUndo(editdir);
    if (!pages) {
        m_host.showMessage(kMsgNoRunToUndo + editdir);
        return;
    }
    if (!m_host.confirm(undoQuestion(editdir, *pages)))
        return;
    m_lastStart = m_clock();
    // Its lists name pages under the start folder, as a run's do.
    m_runJob = JobSettings{};
    m_runJob.startDir = editdir;
    m_undoing = true;
    // The pages a preview saw are about to change back.
    m_preview.reset();
    m_planned.reset();
    m_host.startUndo(editdir);
    m_runState = RunState::running;
    showRunState(true);
}

void MainForm::showRunState(bool previewChanged)
{
    if (running()) {
        const MainFormHost::RunProgress progress = m_host.runProgress();
        m_status = m_undoing ? undoText(progress.soFar, progress.elapsedMs, "Undoing the last run")
                             : (m_previewRun ? "Preview: " : "") + runningText(progress.soFar, m_runJob, progress.elapsedMs);
    }
    m_host.controlsChanged({.runState = true, .preview = previewChanged});
}

void MainForm::runProgressed()
{
    if (running())
        showRunState();
}

void MainForm::runOver(std::exception_ptr error)
{
    m_runState = RunState::idle;
    const MainFormHost::RunProgress progress = m_host.runProgress();
    if (std::exchange(m_undoing, false)) {
        m_status = undoText(progress.soFar, progress.elapsedMs,
                            error ? "Undo ended by an error" : progress.soFar.stopped ? "Undo stopped" : "Undone");
    } else if (std::exchange(m_previewRun, false)) {
        // Only a whole preview can stand for the run after it.
        if (error || progress.soFar.stopped)
            m_preview.reset();
        m_status = previewSummaryText(progress.soFar, progress.elapsedMs, error != nullptr);
    } else {
        m_planned.reset();
        m_status = summaryText(progress.soFar, progress.elapsedMs, error != nullptr);
    }
    m_host.controlsChanged({.runState = true, .preview = true});
    m_host.runEnded();

    const bool commandLine = std::exchange(m_commandLineRun, false);
    const bool close = std::exchange(m_closeAfterRun, false);
    if (error)
        m_host.showError(error);
    // A command-line run ends the program without saving, unless an error
    // ended it: then the window stays, now for the user.
    if (commandLine && (close || !error))
        m_host.endProgram();
    else if (close)
        m_host.closeWindow();
}

void MainForm::stopAndCloseAfterRun()
{
    m_closeAfterRun = true;
    m_host.requestStop();
    m_runState = RunState::stopping;
}

bool MainForm::closeQuery()
{
    if (running()) {
        stopAndCloseAfterRun();
        return false;
    }
    FormClose();
    return true;
}

void MainForm::stopRequested()
{
    if (running())
        stopAndCloseAfterRun();
    else
        m_host.closeWindow();
}

void MainForm::Button2Click()
{
    const std::optional<std::string> path = m_host.chooseInsertFile();
    if (!path)
        return;
    Label1 = *path;
    const std::optional<std::string> name = markerNameOf(*path);
    if (!name) {
        m_host.controlsChanged({.Label1 = true});
        jobEdited();
        return;
    }
    Edit1 = startMarkerOf(*name);
    Edit2 = endMarkerOf(*name);
    m_host.controlsChanged({.Label1 = true, .Edit1 = true, .Edit2 = true});
    jobEdited();
}

void MainForm::SpeedButton1Click()
{
    const std::optional<std::string> folder = m_host.chooseStartFolder(editdir);
    if (!folder || folder->empty())
        return;
    // Folder paths end with the separator, as the finder builds them.
    editdir = *folder;
    if (editdir.back() != plat::kPathSeparator && editdir.back() != '/')
        editdir += plat::kPathSeparator;
    m_host.controlsChanged({.editdir = true});
    checkStartDir();
    jobEdited();
}

void MainForm::SpeedButton2Click()
{
    if (!m_maskForm)
        return;
    m_maskForm->edtfmask = kNewMaskText;
    m_host.showMaskDialog();
}

void MainForm::SpeedButton3Click()
{
    const int index = ListBox1.ItemIndex;
    if (index < 0 || static_cast<std::size_t>(index) >= ListBox1.Items.size())
        return;
    ListBox1.Items.erase(ListBox1.Items.begin() + index);
    // As in a plain list box, nothing is selected after a deletion.
    ListBox1.ItemIndex = -1;
    m_host.controlsChanged({.ListBox1 = true});
    jobEdited();
}

void MainForm::SpeedButton4Click()
{
    m_host.showMessage("Splicewright " SW_VERSION "\n"
                       "Keeps one block of text, such as a web site's navigation menu, identical across many files.");
}

} // namespace sw
