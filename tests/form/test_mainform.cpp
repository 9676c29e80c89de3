// The main window's decisions without a window: a MainForm driven through
// its handlers, with a host that records what the form asks of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pathsyntax.h"
#include "form/mainform.h"
#include "form/maskform.h"
#include "form/runproblems.h"
#include "os/paths.h"
#include "settings/jobstore.h"
#include "support/registry_testing.h"

namespace {

using sw::FormChanges;
using sw::JobSettings;
using sw::MainForm;
using sw::RunState;
using sw::RunSummary;

// Plays the window around a MainForm: the form's requests land in calls as short strings, in
// order, while changed gathers which controls it reported and runJobs and previews keep what a run
// was started with. A test sets the answers and the progress first, calls a handler such as
// Button1Click, then compares the record. No run is carried out here: startRun and startPreview
// only note their arguments, and the test itself plays the run by setting progress and calling
// runProgressed and runOver. MainFormTest moves the form's clock by hand, and tests that go
// through FormCreate or save settings put a ScratchRegistry in place first.
class RecordingHost : public sw::MainFormHost {
public:
    // Flags are OR-ed in, so several notices between two calls of forget() add up and a test can
    // ask whether a control was reported at all. How often and when the form reported is seen from
    // the "changed" entries in calls.
    void controlsChanged(const FormChanges& what) override
    {
        changed.editdir |= what.editdir;
        changed.Label1 |= what.Label1;
        changed.Edit1 |= what.Edit1;
        changed.Edit2 |= what.Edit2;
        changed.ListBox1 |= what.ListBox1;
        changed.runState |= what.runState;
        changed.keepLineEnds |= what.keepLineEnds;
        changed.startDirHint |= what.startDirHint;
        changed.preview |= what.preview;
        calls.push_back("changed");
    }
    void showMessage(const std::string& text) override { calls.push_back("message:" + text); }
    void showError(std::exception_ptr error) override
    {
        // An exception_ptr gives access to its exception only by rethrowing it. The text from
        // what() goes into calls, so a test can check both that an error was shown and where it
        // falls among the other requests.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            calls.push_back(std::string("error:") + e.what());
        }
    }
    // Leaves no entry in calls, unlike the folder chooser. Tests that compare the whole of calls
    // after Button2Click rely on that. An empty answer is a cancelled dialog.
    std::optional<std::string> chooseInsertFile() override { return insertFileAnswer; }
    std::optional<std::string> chooseStartFolder(const std::string& current) override
    {
        calls.push_back("folder chooser at " + current);
        return startDirAnswer;
    }
    bool confirm(const std::string& question) override
    {
        calls.push_back("confirm:" + question);
        return confirmAnswer;
    }
    void showMaskDialog() override { calls.push_back("mask dialog"); }
    void startRun(const JobSettings& job) override
    {
        calls.push_back("start");
        runJobs.push_back(job);
    }
    // Keeps only the address: the preview belongs to the form. A test fills it through the
    // pointer, as the run would, and can then check that form.preview() hands back that very
    // object.
    void startPreview(const JobSettings& job, sw::JobPreview& preview) override
    {
        calls.push_back("preview");
        runJobs.push_back(job);
        previews.push_back(&preview);
    }
    // An empty undoPages means there is no run to undo, which the form answers with a message
    // instead of a question. Noting the folder shows which start directory the form asked about.
    std::optional<std::uint64_t> pagesToUndo(const std::string& startDir) override
    {
        calls.push_back("pages to undo in " + startDir);
        return undoPages;
    }
    void startUndo(const std::string& startDir) override { calls.push_back("undo " + startDir); }
    void requestStop() override { calls.push_back("stop"); }
    // The form pulls its numbers from here when it builds the status line, so a test must set
    // progress before it calls a handler, runProgressed or runOver.
    RunProgress runProgress() const override { return progress; }
    void runEnded() override { calls.push_back("run ended"); }
    void endProgram() override { calls.push_back("end program"); }
    void closeWindow() override { calls.push_back("close window"); }

    FormChanges changed;
    std::vector<std::string> calls;
    std::vector<JobSettings> runJobs;
    std::vector<sw::JobPreview*> previews;
    std::optional<std::string> insertFileAnswer;
    std::optional<std::string> startDirAnswer;
    // Refusing is the default, so a run that starts without confirmAnswer being set was started
    // without a question being obeyed.
    bool confirmAnswer = false;
    std::optional<std::uint64_t> undoPages;
    RunProgress progress;
};

// Starts each test with a form that holds a known job, stands at time 0 and has never run. host is
// declared before form because the form is built on it, and so it also outlives the form.
class MainFormTest : public ::testing::Test {
protected:
    MainFormTest()
    {
        // The lambda reads now through this at each call, so adding to now in a test moves the
        // form's time at once. Without it the tests of the press grace would depend on how fast
        // they run.
        form.setClock([this] { return now; });
        // Loading the job already makes the form report changes to the host. Tests that compare
        // calls or changed exactly therefore call forget() first.
        form.setJob(job);
    }

    // Clears what was recorded but leaves the prepared answers, runJobs, previews and progress
    // alone. Tests that count runs over several rounds clear those lists themselves.
    void forget()
    {
        host.changed = {};
        host.calls.clear();
    }

    // The line-ends choice is left out and takes its default, which shows as an unticked box. The
    // two masks matter to the status texts: mask 1 is *.htm? and mask 2 is *.php.
    const JobSettings job{"/site/", "/ins.a.htm", "<!--a start-->", "<!--a end-->", {"*.htm?", "*.php"}};
    RecordingHost host;
    MainForm form{host, sw::plat::folderPart};
    std::int64_t now = 0; // the form's clock, in milliseconds
};

// One chosen path and the markers the form should derive from it. A null startMarker also means
// that neither marker field may be reported as changed.
struct InsertFileRow {
    const char* chosen;
    const char* startMarker; // nullptr: the markers stay as they were
    const char* endMarker;
};

TEST_F(MainFormTest, ChangeInsertFileSetsTheMarkersFromItsName)
{
    // The marker name is the text between the first and the second dot of the path.
    // C:\web\ins.nav.htm gives nav; C:\my.site\ins.nav.htm gives site\ins, as the first dot is in
    // the folder name; ins..htm gives an empty name, which still counts. With a single dot, as in
    // menu.htm or .htm, there is no second dot and the markers stay.
    const InsertFileRow rows[] = {
        {"C:\\web\\ins.nav.htm", "<!--nav start-->", "<!--nav end-->"},
        {"/web/ins.mymenu.htm", "<!--mymenu start-->", "<!--mymenu end-->"},
        {"C:\\web\\menu.htm", nullptr, nullptr},
        {"/web/noext", nullptr, nullptr},
        // Folder names count: the name runs from the first dot of the path.
        {"C:\\my.site\\ins.nav.htm", "<!--site\\ins start-->", "<!--site\\ins end-->"},
        {"/web/.htm", nullptr, nullptr},
        {"/web/ins..htm", "<!-- start-->", "<!-- end-->"},
    };
    for (const InsertFileRow& row : rows) {
        SCOPED_TRACE(row.chosen);
        // Puts the markers back after the row before, and forget() then drops the notices that
        // setJob itself caused, so the flags checked below come from Button2Click alone.
        form.setJob(job);
        forget();
        host.insertFileAnswer = row.chosen;
        form.Button2Click();
        JobSettings expected = job;
        expected.insertFile = row.chosen;
        if (row.startMarker) {
            expected.startMarker = row.startMarker;
            expected.endMarker = row.endMarker;
        }
        EXPECT_EQ(form.job(), expected);
        EXPECT_TRUE(host.changed.Label1);
        EXPECT_EQ(host.changed.Edit1, row.startMarker != nullptr);
        EXPECT_EQ(host.changed.Edit2, row.startMarker != nullptr);
    }
}

TEST_F(MainFormTest, StartDirectoryComesFromAFolderChooserAtTheCurrentOneAndCancelsChangeNothing)
{
    // Built from the platform's separator, because the form appends that one to a chosen folder
    // and a fixed slash would not match everywhere.
    const std::string sep(1, sw::plat::kPathSeparator);
    host.startDirAnswer = sep + "web" + sep + "a";
    forget();
    form.SpeedButton1Click();
    EXPECT_EQ(host.calls.front(), "folder chooser at /site/");
    // A folder path ends with its separator, once.
    EXPECT_EQ(form.editdir, sep + "web" + sep + "a" + sep);
    EXPECT_TRUE(host.changed.editdir);
    // The root is already nothing but a separator, so adding one blindly would give two.
    host.startDirAnswer = sep;
    form.SpeedButton1Click();
    EXPECT_EQ(form.editdir, sep);

    form.setJob(job);
    forget();
    // Both dialogs are now cancelled. The expected calls hold just the folder chooser: a cancel
    // must not even report a change, and the insert file dialog is not recorded by the host.
    host.startDirAnswer.reset();
    host.insertFileAnswer.reset();
    form.SpeedButton1Click();
    form.Button2Click();
    EXPECT_EQ(form.job(), job);
    EXPECT_EQ(host.calls, std::vector<std::string>{"folder chooser at /site/"});
}

TEST_F(MainFormTest, AStartDirectoryThatDoesNotExistIsFlaggedAsTyped)
{
    // Without the file system's answer nothing is flagged.
    form.editdir = "/nowhere/";
    form.editdirChanged();
    EXPECT_EQ(form.startDirHint(), "");

    forget();
    // The first function answers whether a folder exists, here for /site/ and for whatever begins
    // with /web. The second, which compares two folders, is not needed and stays null. Handing
    // them over checks the current field at once, so the hint appears without another
    // editdirChanged.
    form.setFileSystem([](const std::string& p) { return p == "/site/" || p.rfind("/web", 0) == 0; }, nullptr);
    EXPECT_EQ(form.startDirHint(), "No such folder: /nowhere/");
    EXPECT_TRUE(host.changed.startDirHint);
    form.editdir = "/web/";
    form.editdirChanged();
    EXPECT_EQ(form.startDirHint(), "");
    // A loaded job and a chosen folder are checked too; an empty field is not.
    form.setJob(JobSettings{"/gone/", "/i.htm", "<s>", "<e>", {"*"}});
    EXPECT_EQ(form.startDirHint(), "No such folder: /gone/");
    host.startDirAnswer = "/web";
    form.SpeedButton1Click();
    EXPECT_EQ(form.startDirHint(), "");
    // An empty path would fail the existence check above, so this passes only because the form
    // leaves an empty field out of the check.
    form.editdir = "";
    form.editdirChanged();
    EXPECT_EQ(form.startDirHint(), "");
}

TEST_F(MainFormTest, TheLineEndsCheckBoxGoesWithTheJob)
{
    EXPECT_FALSE(form.keepLineEnds);
    JobSettings keep = job;
    keep.lineEnds = sw::LineEnds::Keep;
    forget();
    // Loading a job must tick the box as well as store the choice, since job() is put together
    // from the controls again.
    form.setJob(keep);
    EXPECT_TRUE(form.keepLineEnds);
    EXPECT_TRUE(host.changed.keepLineEnds);
    EXPECT_EQ(form.job(), keep);
    form.Button1Click();
    ASSERT_EQ(host.runJobs.size(), 1u);
    EXPECT_EQ(host.runJobs[0].lineEnds, sw::LineEnds::Keep);
    form.runOver(nullptr);

    // Moves past the grace period that began with the first press; otherwise this GO would be
    // ignored and runJobs would stay at one.
    now += 1000;
    // Set directly, without telling the form of an edit. The new job must still carry CrLf,
    // because GO reads the controls at the moment of the press.
    form.keepLineEnds = false; // the user unticks it
    form.Button1Click();
    ASSERT_EQ(host.runJobs.size(), 2u);
    EXPECT_EQ(host.runJobs[1].lineEnds, sw::LineEnds::CrLf);
}

// The grace is counted from the start of a run, not from the last press. The run starts at 0, a
// press at kRunPressGraceMs - 1 is dropped, and one at exactly kRunPressGraceMs counts, although
// the dropped press came only 1 ms earlier.
TEST_F(MainFormTest, PressesOfGoWithinHalfASecondOfAStartAreIgnored)
{
    form.Button1Click();
    ASSERT_EQ(host.runJobs.size(), 1u);
    // The second click of a double-click neither stops the run...
    now = sw::kRunPressGraceMs - 1;
    forget();
    form.Button1Click();
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(form.runState(), RunState::running);
    // ...nor, when the run was over at once, starts another.
    form.runOver(nullptr);
    form.Button1Click();
    EXPECT_EQ(host.runJobs.size(), 1u);
    // Later, GO runs again and Stop stops.
    now = sw::kRunPressGraceMs;
    form.Button1Click();
    EXPECT_EQ(host.runJobs.size(), 2u);
    // The second run began at kRunPressGraceMs, so its own grace has to pass too before a press is
    // taken as Stop.
    now += sw::kRunPressGraceMs;
    forget();
    form.Button1Click();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stop", "changed"}));
}

TEST_F(MainFormTest, GoWithoutAnInsertFileSaysSoAndStartsNothing)
{
    form.setJob(JobSettings{"/site/", "", "<s>", "<e>", {"*"}});
    forget();
    form.Button1Click();
    EXPECT_EQ(host.calls, std::vector<std::string>{std::string("message:") + sw::kMsgNoInsertFile});
    EXPECT_FALSE(form.running());

    // Nor from the command line, where the window then stays for the user.
    const sw::test::ScratchRegistry registry;
    RecordingHost cmdHost;
    MainForm cmdForm(cmdHost, sw::plat::folderPart);
    // Four arguments after the program name are enough for a job from the command line, but the
    // insert file among them is empty. The form must refuse it with the same message as GO and
    // must not end the program, or the user would hardly see why nothing ran.
    cmdForm.FormCreate({"splicewright", "/d/", "", "<s>", "<e>"});
    EXPECT_TRUE(cmdHost.runJobs.empty());
    EXPECT_FALSE(cmdForm.running());
    EXPECT_EQ(std::count(cmdHost.calls.begin(), cmdHost.calls.end(), "end program"), 0);
    EXPECT_EQ(std::count(cmdHost.calls.begin(), cmdHost.calls.end(), std::string("message:") + sw::kMsgNoInsertFile), 1);
}

TEST_F(MainFormTest, ARunOverAWholeDiskOrTheHomeFolderAsksFirst)
{
    form.setHomeFolder("/home/ann");
    // The same folder by another name counts too.
    form.setFileSystem(nullptr, [](const std::string& a, const std::string& b) {
        return (a == "/home/./ann" && b == "/home/ann") || (a == "/." && (b == "/" || b == "\\"));
    });
    struct Row {
        const char* dir;
        const char* asked; // nullptr: no question
    };
    // The home folder was set without a trailing separator, yet both spellings must ask. A folder
    // inside it, or its parent /home/, is an ordinary start directory.
    const Row rows[] = {
        {"/", "a whole disk"},
        {"//", "a whole disk"},
        {"/.", "a whole disk"},
        {"/home/ann", "your whole home folder"},
        {"/home/ann/", "your whole home folder"},
        {"/home/./ann", "your whole home folder"},
        {"/home/ann/site/", nullptr},
        {"/home/", nullptr},
    };
    for (const Row& row : rows) {
        // Both answers are tried in turn. A refusal must leave runJobs empty, and a row that
        // expects no question must start its run even while the prepared answer is no.
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::string(row.dir) + (yes ? " yes" : " no"));
            // The row before may have started a run, so the clock has to leave its grace period
            // before GO is pressed again.
            now += 1000;
            form.setJob(JobSettings{row.dir, "/ins.htm", "<s>", "<e>", {"*"}});
            forget();
            host.runJobs.clear();
            host.confirmAnswer = yes;
            form.Button1Click();
            if (!row.asked) {
                EXPECT_EQ(host.runJobs.size(), 1u);
                EXPECT_EQ(host.calls.front(), "start");
            } else {
                ASSERT_FALSE(host.calls.empty());
                const std::string& question = host.calls.front();
                EXPECT_EQ(question.rfind(std::string("confirm:The start directory \"") + row.dir + "\" is " + row.asked, 0), 0u)
                    << question;
                EXPECT_EQ(host.runJobs.size(), yes ? 1u : 0u);
            }
            // A refused question leaves the form idle, so there is a run to end only when one was
            // started.
            if (form.running())
                form.runOver(nullptr);
        }
    }

    // A job given on the command line was meant as typed.
    const sw::test::ScratchRegistry registry;
    RecordingHost cmdHost;
    MainForm cmdForm(cmdHost, sw::plat::folderPart);
    // confirmAnswer is false in this host, so a question about the root would have kept the run
    // from starting. One job in runJobs shows that none held it back.
    cmdForm.FormCreate({"splicewright", "/", "/ins.htm", "<s>", "<e>"});
    EXPECT_EQ(cmdHost.runJobs.size(), 1u);
}

TEST_F(MainFormTest, APathInTheListsIsALineUnderTheLastRunsStartDirectory)
{
    // The job already has /site/ as its start directory, but the lists show lines of a run, so
    // before the first run no line can be a path.
    EXPECT_EQ(form.pathOfLine("/site/a.htm"), std::nullopt); // no run yet
    form.Button1Click();
    form.runOver(nullptr);
    EXPECT_EQ(form.pathOfLine("/site/a.htm"), "/site/a.htm");
    EXPECT_EQ(form.pathOfLine("/site/sub/b c.php"), "/site/sub/b c.php");
    // The start directory alone names no page: something must follow it. Log lines fail because
    // they do not begin with it, even where, as in the last one, it stands at their end.
    EXPECT_EQ(form.pathOfLine("/site/"), std::nullopt);
    EXPECT_EQ(form.pathOfLine("  ->Start marker not found.."), std::nullopt);
    EXPECT_EQ(form.pathOfLine("Start directory not found: /site/"), std::nullopt);
    // Uses the folderPart function the form was built with. The result has no separator at its
    // end, unlike the start directory field.
    EXPECT_EQ(form.folderOf("/site/sub/b.php"), "/site/sub");
}

TEST_F(MainFormTest, DeleteRemovesTheSelectedMaskAndSelectsNothing)
{
    form.appendMask("*.txt");
    form.appendMask("*.htm?"); // duplicates stay
    EXPECT_EQ(form.ListBox1.Items, (std::vector<std::string>{"*.htm?", "*.php", "*.txt", "*.htm?"}));

    form.SpeedButton3Click(); // nothing selected
    EXPECT_EQ(form.ListBox1.Items.size(), 4u);
    // Index 1 is *.php. The selection falls back to -1 afterwards, so a second press cannot delete
    // the mask that moved up into its place.
    form.ListBox1.ItemIndex = 1;
    forget();
    form.SpeedButton3Click();
    EXPECT_EQ(form.ListBox1.Items, (std::vector<std::string>{"*.htm?", "*.txt", "*.htm?"}));
    EXPECT_EQ(form.ListBox1.ItemIndex, -1);
    EXPECT_TRUE(host.changed.ListBox1);
    // Index 2 is the second *.htm?. The first one must stay, which shows that the mask goes by its
    // place and not by its text.
    form.ListBox1.ItemIndex = 2;
    form.SpeedButton3Click();
    EXPECT_EQ(form.ListBox1.Items, (std::vector<std::string>{"*.htm?", "*.txt"}));
}

TEST_F(MainFormTest, AddMaskDialogStartsWithAllFilesAndOkAppendsTheTextUnlessEmpty)
{
    form.SpeedButton2Click(); // no dialog yet: nothing happens
    EXPECT_TRUE(std::find(host.calls.begin(), host.calls.end(), "mask dialog") == host.calls.end());

    // The dialog is built on the form because its OK button appends to the form's list. The form
    // learns of the dialog only through setMaskForm, and until then the Add button does nothing.
    sw::MaskForm mask(form);
    form.setMaskForm(&mask);
    // The field is filled with old text before each opening to show that it is reset to *.*. Of
    // the four inputs the empty one adds nothing, the spaces around " a b " are kept, and *.txt
    // goes in twice, so two masks become five.
    for (const char* typed : {"", " a b ", "*.txt", "*.txt"}) {
        mask.edtfmask = "left from before";
        form.SpeedButton2Click();
        EXPECT_EQ(mask.edtfmask, "*.*");
        EXPECT_EQ(host.calls.back(), "mask dialog");
        mask.edtfmask = typed;
        mask.Button1Click();
    }
    EXPECT_EQ(form.ListBox1.Items, (std::vector<std::string>{"*.htm?", "*.php", " a b ", "*.txt", "*.txt"}));
}

TEST_F(MainFormTest, GoStartsARunAndLocksTheJobAndAStopClickStopsIt)
{
    EXPECT_EQ(form.runState(), RunState::idle);
    EXPECT_STREQ(form.Button1Caption(), "GO");
    EXPECT_FALSE(form.jobLocked());
    EXPECT_EQ(form.statusText(), "");

    form.editdir = "/typed/"; // the run takes the fields as they are now
    // A maskIndex of 0 means that no mask has begun, which the status line words as starting the
    // run.
    host.progress = {RunSummary{.maskCount = 2}, 0};
    form.Button1Click();
    ASSERT_EQ(host.runJobs.size(), 1u);
    EXPECT_EQ(host.runJobs[0].startDir, "/typed/");
    EXPECT_EQ(host.runJobs[0].masks, job.masks);
    EXPECT_EQ(form.runState(), RunState::running);
    EXPECT_STREQ(form.Button1Caption(), "Stop");
    EXPECT_TRUE(form.jobLocked());
    EXPECT_TRUE(host.changed.runState);
    EXPECT_EQ(form.statusText(), "Starting the run; 0.0 s");

    // A run in hand says which mask, by its place and text.
    host.progress = {RunSummary{.maskIndex = 2, .maskCount = 2, .checked = 7, .changed = 3}, 61250};
    form.runProgressed();
    EXPECT_EQ(form.statusText(), "Mask 2 of 2 (*.php): pages checked 7, changed 3; 61.3 s");

    // The next click is Stop; the button keeps saying so until the run is over.
    now += sw::kRunPressGraceMs;
    forget();
    form.Button1Click();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stop", "changed"}));
    EXPECT_EQ(form.runState(), RunState::stopping);
    EXPECT_STREQ(form.Button1Caption(), "Stop");
    EXPECT_TRUE(form.jobLocked());
    EXPECT_EQ(host.runJobs.size(), 1u);

    // The word Stopped comes from the stopped flag in the last progress, not from the press of the
    // button. Progress therefore has to be set before runOver, which builds the final text from
    // it.
    host.progress = {RunSummary{.maskIndex = 2, .maskCount = 2, .checked = 8, .changed = 3, .stopped = true}, 61400};
    forget();
    form.runOver(nullptr);
    // The form is idle again and has reported it before the host hears that the run ended, so
    // whatever the host does then finds the controls unlocked.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"changed", "run ended"}));
    EXPECT_EQ(form.runState(), RunState::idle);
    EXPECT_STREQ(form.Button1Caption(), "GO");
    EXPECT_FALSE(form.jobLocked());
    EXPECT_EQ(form.statusText(), "Stopped: pages checked 8, changed 3, without markers 0, problems 0; 61.4 s");
    // Progress that comes late changes nothing.
    form.runProgressed();
    EXPECT_EQ(form.statusText(), "Stopped: pages checked 8, changed 3, without markers 0, problems 0; 61.4 s");
}

// GO after a whole preview of the job the controls still hold follows its
// plan; a change to the job, a stop or an error drops the preview, and GO
// is then a normal run.
TEST_F(MainFormTest, APreviewStandsForTheRunAfterItUntilTheJobChanges)
{
    // One way for a preview to last or to be lost. between acts on the controls after the preview
    // is over; stopped and failed say how the preview itself ended; planned tells whether the
    // preview must survive, and with it the plan for GO.
    struct Row {
        const char* name;
        std::function<void(MainForm&)> between; // after the preview is over
        bool stopped = false;
        bool failed = false;
        bool planned = true;
    };
    const Row rows[] = {
        {"nothing", [](MainForm&) {}},
        {"a marker typed", [](MainForm& f) { f.Edit2 = "<!--b end-->"; f.jobEdited(); }, false, false, false},
        {"the line-ends box", [](MainForm& f) { f.keepLineEnds = true; f.jobEdited(); }, false, false, false},
        {"a mask deleted", [](MainForm& f) { f.ListBox1.ItemIndex = 0; f.SpeedButton3Click(); }, false, false, false},
        // A typed change that was typed back leaves the same job.
        {"typed back", [](MainForm& f) { f.Edit1 = "x"; f.Edit1 = "<!--a start-->"; f.jobEdited(); }},
        {"a marker typed, not told", [](MainForm& f) { f.Edit1 = "<!--b start-->"; }, false, false, false},
        {"stopped", [](MainForm&) {}, true, false, false},
        {"ended by an error", [](MainForm&) {}, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Undoes the edits of the row before, so that the preview is again one of the known job.
        form.setJob(job);
        now += sw::kRunPressGraceMs;
        host.runJobs.clear();
        host.previews.clear();
        host.progress = {RunSummary{.maskCount = 2}, 0};
        form.PreviewClick();
        ASSERT_EQ(host.previews.size(), 1u);
        EXPECT_EQ(host.runJobs.back(), job);
        EXPECT_TRUE(form.previewing());
        EXPECT_STREQ(form.Button1Caption(), "Stop");
        EXPECT_EQ(form.statusText(), "Preview: Starting the run; 0.0 s");
        EXPECT_EQ(form.preview(), nullptr) << "not while it is made";

        // What the run finds goes into the preview it was handed.
        sw::JobPreview& made = *host.previews.back();
        made.plan().add("/site/a.htm", {"b", "a"});
        made.pageWouldChange("/site/a.htm", "old\n", "new\n");
        host.progress = {RunSummary{.checked = 3, .changed = 1, .noMarkers = 2, .stopped = row.stopped}, 1500};
        form.runOver(row.failed ? std::make_exception_ptr(sw::AppError("x")) : nullptr);
        EXPECT_FALSE(form.previewing());
        EXPECT_EQ(form.preview() != nullptr, !row.stopped && !row.failed);
        if (!row.stopped && !row.failed) {
            EXPECT_EQ(form.preview(), &made);
            EXPECT_EQ(form.statusText(), "Preview: pages checked 3, would change 1, without markers 2, problems 0; "
                                         "1.5 s. GO writes the pages listed");
        }

        // After a stop or an error there is no preview left before between runs, so dropping it
        // cannot be reported then. Only rows that had a whole preview are asked for the notice.
        const bool whole = form.preview() != nullptr;
        host.changed = {};
        row.between(form);
        // In the row that is not told, jobEdited was never called. preview() still has to give
        // null, so it must compare the controls with the previewed job itself; that row is left
        // out of the notice check below.
        EXPECT_EQ(form.preview() != nullptr, row.planned) << "the window shows no preview of another job";
        if (whole && !row.planned && row.name != std::string("a marker typed, not told")) {
            EXPECT_TRUE(host.changed.preview) << "the window is told";
        }
        now += sw::kRunPressGraceMs;
        host.changed = {};
        form.Button1Click();
        ASSERT_EQ(host.runJobs.size(), 2u);
        // The plan has to be in place once the run has started, since that is when the pages are
        // written. When the job differs it must be null, which makes this a normal run without the
        // plan's limits.
        EXPECT_EQ(form.runPlan() != nullptr, row.planned);
        if (row.planned) {
            EXPECT_TRUE(form.runPlan()->contains("/site/a.htm"));
            EXPECT_TRUE(host.changed.preview) << "the window drops what it showed";
        }
        EXPECT_EQ(form.preview(), nullptr);
        form.runOver(nullptr);
        // The plan goes with the run that used it. If it stayed, the next GO would be held to
        // pages and bytes from an outdated preview.
        EXPECT_EQ(form.runPlan(), nullptr) << "a plan serves one run";
        EXPECT_EQ(form.preview(), nullptr);
    }
}

TEST_F(MainFormTest, APreviewWithoutAnInsertFileSaysSoAndStartsNothing)
{
    // Label1 is where the form keeps the insert file's path, so clearing it is the same as having
    // chosen none.
    form.Label1.clear();
    form.PreviewClick();
    EXPECT_EQ(host.calls.back(), std::string("message:") + sw::kMsgNoInsertFile);
    EXPECT_TRUE(host.previews.empty());
    EXPECT_FALSE(form.running());
}

// Undo asks first, naming the folder and the pages; without a run to undo
// it says so. Going, it is a run like any other: the job locked, GO stops
// it, and the status line says what it did.
TEST_F(MainFormTest, UndoAsksWithTheFolderAndThePagesAndGoesLikeARun)
{
    forget();
    form.UndoClick();
    // The form first asks the host for the number of pages and only then decides between the
    // message and the question. undoPages is still empty, so it is the message, with the folder
    // added at its end.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pages to undo in /site/", "message:" + std::string(sw::kMsgNoRunToUndo) +
                                                                                   "/site/"}));

    host.undoPages = 17631;
    // The refusal comes first and must leave the form idle. The accepted undo comes last and is
    // still going when the loop ends, which the checks after it rely on.
    for (const bool yes : {false, true}) {
        forget();
        host.confirmAnswer = yes;
        form.UndoClick();
        // Stops the test before calls[1] is read if the question never came. Entry 0 is the
        // request for the page count.
        ASSERT_GE(host.calls.size(), 2u);
        EXPECT_NE(host.calls[1].find("confirm:Undo the last run in /site/?"), std::string::npos) << host.calls[1];
        EXPECT_NE(host.calls[1].find("It changed 17,631 pages."), std::string::npos) << host.calls[1];
        EXPECT_EQ(form.running(), yes);
        EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "undo /site/"), yes ? 1 : 0);
    }
    EXPECT_TRUE(form.jobLocked());
    host.progress.soFar.checked = 3;
    host.progress.soFar.changed = 2;
    form.runProgressed();
    EXPECT_EQ(form.statusText().rfind("Undoing the last run: pages checked 3, put back 2, problems 0", 0), 0u)
        << form.statusText();
    forget();
    form.UndoClick(); // a second press during the undo starts nothing
    EXPECT_TRUE(host.calls.empty());
    host.progress.soFar.problems = 1;
    form.runOver(nullptr);
    EXPECT_FALSE(form.running());
    EXPECT_EQ(form.statusText().rfind("Undone: pages checked 3, put back 2, problems 1", 0), 0u) << form.statusText();
    // No ordinary run took place in this test, so the start directory that makes this line a path
    // can only have come from the undo.
    EXPECT_EQ(form.pathOfLine("/site/a.htm"), "/site/a.htm");
}

TEST_F(MainFormTest, StatusLineTexts)
{
    struct Row {
        RunSummary counts;
        std::int64_t ms;
        bool over;
        bool failed;
        const char* text;
    };
    // The times pin down the rounding to tenths: 49 ms gives 0.0, and the exact halves 0.25 and
    // 1.75 go up to 0.3 and 1.8. As a binary fraction 1.15 lies just below the half and gives 1.1,
    // while 1.05 lies just above and also gives 1.1. A change to rounding in whole milliseconds
    // would turn 1150 into 1.2.
    const Row rows[] = {
        {{.maskCount = 2}, 49, false, false, "Starting the run; 0.0 s"},
        {{.maskIndex = 1, .maskCount = 2, .checked = 1, .changed = 1}, 250, false, false,
         "Mask 1 of 2 (*.htm?): pages checked 1, changed 1; 0.3 s"},
        // A mask beyond the job's list is shown without its text.
        {{.maskIndex = 3, .maskCount = 3}, 1150, false, false, "Mask 3 of 3: pages checked 0, changed 0; 1.1 s"},
        {{.checked = 4, .changed = 3, .noMarkers = 1}, 1750, true, false,
         "Done: pages checked 4, changed 3, without markers 1, problems 0; 1.8 s"},
        {{.checked = 2, .problems = 5, .stopped = true}, 12345, true, false,
         "Stopped: pages checked 2, changed 0, without markers 0, problems 5; 12.3 s"},
        // Problems show while the run goes, once there are any; large counts in groups of three.
        {{.maskIndex = 2, .maskCount = 2, .checked = 17631, .changed = 1000, .problems = 1234567}, 4000, false, false,
         "Mask 2 of 2 (*.php): pages checked 17,631, changed 1,000, problems 1,234,567; 4.0 s"},
        {{.checked = 1000000, .changed = 999, .noMarkers = 12345, .problems = 1000}, 100, true, false,
         "Done: pages checked 1,000,000, changed 999, without markers 12,345, problems 1,000; 0.1 s"},
        // An error outweighs a stop.
        {{.checked = 1, .stopped = true}, 1050, true, true,
         "Ended by an error: pages checked 1, changed 0, without markers 0, problems 0; 1.1 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        now += sw::kRunPressGraceMs;
        host.progress = {RunSummary{.maskCount = 2}, 0};
        // Each row needs a run in hand, as progress without one changes nothing. The row's own
        // counts are set only after the start, so that the text checked comes from runProgressed
        // or runOver.
        form.Button1Click();
        host.progress = {row.counts, row.ms};
        if (row.over)
            form.runOver(row.failed ? std::make_exception_ptr(sw::AppError("x")) : nullptr);
        else
            form.runProgressed();
        // Has to come before the clean-up below, because ending the run replaces a progress text
        // with the final one.
        EXPECT_EQ(form.statusText(), row.text);
        if (!row.over)
            form.runOver(nullptr);
    }
}

// How a run ends decides whether an error box shows, the program ends or
// the window closes.
TEST(MainFormRunOver, ErrorsCommandLineRunsAndCloseRequests)
{
    // Who started the run and what happened during it together decide what follows its end. Close
    // is the user closing the window, StopRequest a request from outside to stop.
    enum class Start { Go, CommandLine };
    enum class During { Nothing, Close, StopRequest };
    struct Row {
        Start start;
        During during;
        bool error;
        std::vector<std::string> afterRun;
    };
    // afterRun lists what the host is asked after "changed" and "run ended". An error box always
    // comes first. A close or stop request then ends things even after an error; without one, an
    // error keeps the window open, and a clean end closes only a program started from the command
    // line.
    const Row rows[] = {
        {Start::Go, During::Nothing, false, {}},
        {Start::Go, During::Nothing, true, {"error:File not found"}},
        {Start::Go, During::Close, false, {"close window"}},
        {Start::Go, During::StopRequest, true, {"error:File not found", "close window"}},
        {Start::CommandLine, During::Nothing, false, {"end program"}},
        // The window stays, now for the user.
        {Start::CommandLine, During::Nothing, true, {"error:File not found"}},
        {Start::CommandLine, During::Close, false, {"end program"}},
        {Start::CommandLine, During::StopRequest, true, {"error:File not found", "end program"}},
    };
    const sw::test::ScratchRegistry registry;
    const JobSettings stored{"/stored/", "/ins.s.htm", "<!--s start-->", "<!--s end-->", {"*.htm"}};
    // Saved so that FormCreate has a job to load, and so that the check at the end of the loop can
    // tell whether a run overwrote it.
    sw::SaveJobSettings(stored);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(i);
        RecordingHost host;
        MainForm form(host, sw::plat::folderPart);
        if (row.start == Start::CommandLine) {
            // No mask is given here, so the run takes the masks of the saved job, *.htm, while the
            // other four values come from the command line.
            form.FormCreate({"splicewright", "/d/", "/i.htm", "<s>", "<e>"});
            ASSERT_EQ(host.runJobs, (std::vector<JobSettings>{{"/d/", "/i.htm", "<s>", "<e>", {"*.htm"}}}));
        } else {
            // Three arguments after the program name do not make a job. They are ignored as a
            // whole, including the start directory, and the saved job is loaded without starting a
            // run.
            form.FormCreate({"splicewright", "/d/", "/i.htm", "<s>"}); // too few to count
            EXPECT_EQ(form.job(), stored);
            EXPECT_TRUE(host.runJobs.empty());
            form.Button1Click();
        }
        ASSERT_TRUE(form.running());
        host.calls.clear();
        if (row.during == During::Close) {
            // Refusing to close is only a delay: the form asks for a stop, remembers the wish, and
            // asks for the close itself once runOver is called.
            EXPECT_FALSE(form.closeQuery()); // not yet: the run stops first
        } else if (row.during == During::StopRequest) {
            form.stopRequested();
        }
        if (row.during != During::Nothing) {
            EXPECT_EQ(host.calls, std::vector<std::string>{"stop"});
            EXPECT_EQ(form.runState(), RunState::stopping);
        }
        host.calls.clear();
        // The error with code 2 carries the text "File not found", which is what the expected
        // error entries hold.
        form.runOver(row.error ? std::make_exception_ptr(sw::EInOutError(2)) : nullptr);
        std::vector<std::string> expected{"changed", "run ended"};
        expected.insert(expected.end(), row.afterRun.begin(), row.afterRun.end());
        EXPECT_EQ(host.calls, expected);
        EXPECT_FALSE(form.running());
        // Nothing was saved meanwhile: the window saves only when it closes.
        JobSettings now;
        // Matters most for the command-line rows, where the form holds /d/ and /i.htm: such a job
        // must not replace the one the user saved.
        sw::LoadJobSettings(now);
        EXPECT_EQ(now, stored);
    }
}

TEST(MainFormClose, IdleClosingSavesTheControlsAndAStopRequestCloses)
{
    const sw::test::ScratchRegistry registry;
    RecordingHost host;
    MainForm form(host, sw::plat::folderPart);
    form.FormCreate({"splicewright"});
    // Holds a repeated mask and the line-ends choice that is not the default, so a save that drops
    // duplicates or forgets the box is noticed.
    const JobSettings edited{"/srv/www/", "/srv/ins.top.htm", "<!--top start-->", "<!--top end-->", {"*.txt", "*.txt"},
                            sw::LineEnds::Keep};
    form.setJob(edited);
    // With no run going, closeQuery agrees at once and saves the controls as part of agreeing, so
    // the settings can be read back right after it.
    EXPECT_TRUE(form.closeQuery());
    JobSettings stored;
    sw::LoadJobSettings(stored);
    EXPECT_EQ(stored, edited);

    // A stop request without a run closes the window as the user would.
    host.calls.clear();
    form.stopRequested();
    EXPECT_EQ(host.calls, std::vector<std::string>{"close window"});
}

TEST_F(MainFormTest, ARunFromGoAsksAboveTheBoundAndOneFromTheCommandLineNever)
{
    form.Button1Click();
    EXPECT_EQ(form.runConfirmFilesAbove(), sw::kConfirmFilesAbove);
    form.runOver(nullptr);
    // Replaces the default bound for the runs that follow. The first run was ended before, and the
    // second shows the new value of 7.
    form.setConfirmFilesAbove(7);
    now += sw::kRunPressGraceMs;
    form.Button1Click();
    EXPECT_EQ(form.runConfirmFilesAbove(), 7u);
    form.runOver(nullptr);

    const sw::test::ScratchRegistry registry;
    RecordingHost cmdHost;
    MainForm cmdForm(cmdHost, sw::plat::folderPart);
    cmdForm.FormCreate({"splicewright", "/d/", "/i.htm", "<s>", "<e>"});
    ASSERT_TRUE(cmdForm.running());
    // No value means no bound, so a run from the command line does not wait for an answer that
    // nobody may be there to give.
    EXPECT_EQ(cmdForm.runConfirmFilesAbove(), std::nullopt);
}

TEST(MainFormCommandLine, TheJobGivenThereKeepsTheSavedLineEndsChoice)
{
    const sw::test::ScratchRegistry registry;
    // Both choices are tried because one of them is also the default; with a single value, a form
    // that ignored the saved choice could pass.
    for (const sw::LineEnds saved : {sw::LineEnds::Keep, sw::LineEnds::CrLf}) {
        sw::SaveJobSettings({"/stored/", "/ins.s.htm", "<s>", "<e>", {"*.htm"}, saved});
        RecordingHost host;
        MainForm form(host, sw::plat::folderPart);
        // The fifth argument is a mask and replaces the saved *.htm. Line ends have no place among
        // these arguments, so that value alone is taken over from the saved job.
        form.FormCreate({"splicewright", "/d/", "/i.htm", "<a>", "<b>", "*.x"});
        ASSERT_EQ(host.runJobs.size(), 1u);
        EXPECT_EQ(host.runJobs[0], (JobSettings{"/d/", "/i.htm", "<a>", "<b>", {"*.x"}, saved}));
    }
}

TEST_F(MainFormTest, AboutMessageNamesTheVersion)
{
    forget();
    form.SpeedButton4Click();
    ASSERT_EQ(host.calls.size(), 1u);
    // SW_TEST_VERSION is a string literal that the compiler joins with its neighbours. The newline
    // after it makes sure the version ends there, and rfind with position 0 compares just the
    // beginning of the message.
    EXPECT_EQ(host.calls[0].rfind("message:Splicewright " SW_TEST_VERSION "\n", 0), 0u) << host.calls[0];
}

// boxShown goes in and says whether the run has already shown a box; box comes out and says
// whether this problem shows one.
struct ProblemRow {
    sw::RunLog::Problem problem;
    bool boxShown;
    const char* logLine;
    bool box;
};

TEST(RunProblems, OnlyTheFirstBoxOfARunShowsAndEveryLogLineHasItsReason)
{
    // The log line is the text with "ERR: " in front, unless it begins so already, and the reason
    // in brackets, unless it is empty or already in the text. The last field of a problem says
    // whether it wants a box at all: the first row wants one and gets it, the second wants one but
    // comes after a box.
    const ProblemRow rows[] = {
        {{"/s/a.htm", "Problem with reading your source file!", "Permission denied", true}, false,
         "ERR: Problem with reading your source file! (Permission denied)", true},
        {{"/s/b.htm", "Problem with reading your source file!", "Permission denied", true}, true,
         "ERR: Problem with reading your source file! (Permission denied)", false},
        {{"/s/", "Start directory not found: /s/", "", true}, false, "ERR: Start directory not found: /s/", true},
        // A Log line keeps its text, gains the reason, and never shows a box.
        {{"/s/c.htm", "ERR: Not enough memory for the file. Nothing done...", "Cannot allocate memory", false}, false,
         "ERR: Not enough memory for the file. Nothing done... (Cannot allocate memory)", false},
        // A text that holds its reason already does not get it twice.
        {{"/s/d/", "ERR: Could not list the folder (Permission denied). Skipped...", "Permission denied", false}, true,
         "ERR: Could not list the folder (Permission denied). Skipped...", false},
    };
    for (const ProblemRow& row : rows) {
        SCOPED_TRACE(row.logLine);
        // Whether a box was shown is passed in for each problem, so the caller has to keep that
        // state over a run. The third row gets a box although rows before it were handled, since
        // it is told that none was shown.
        const sw::ProblemShown shown = sw::showProblem(row.problem, row.boxShown);
        EXPECT_EQ(shown.logLine, row.logLine);
        EXPECT_EQ(shown.box, row.box);
    }
}

} // namespace
