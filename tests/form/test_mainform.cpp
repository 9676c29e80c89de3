// The main window's decisions without a window: a MainForm driven through
// its handlers, with a host that records what the form asks of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pathsyntax.h"
#include "form/mainform.h"
#include "form/maskform.h"
#include "os/paths.h"
#include "settings/jobstore.h"
#include "support/registry_testing.h"

namespace {

using sw::FormChanges;
using sw::JobSettings;
using sw::MainForm;
using sw::RunState;
using sw::RunSummary;

class RecordingHost : public sw::MainFormHost {
public:
    void controlsChanged(const FormChanges& what) override
    {
        changed.editdir |= what.editdir;
        changed.Label1 |= what.Label1;
        changed.Edit1 |= what.Edit1;
        changed.Edit2 |= what.Edit2;
        changed.ListBox1 |= what.ListBox1;
        changed.runState |= what.runState;
        calls.push_back("changed");
    }
    void showMessage(const std::string& text) override { calls.push_back("message:" + text); }
    void showError(std::exception_ptr error) override
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            calls.push_back(std::string("error:") + e.what());
        }
    }
    std::optional<std::string> chooseInsertFile() override { return insertFileAnswer; }
    std::optional<std::string> chooseFileInStartDir() override { return startDirAnswer; }
    void showMaskDialog() override { calls.push_back("mask dialog"); }
    void startRun(const JobSettings& job) override
    {
        calls.push_back("start");
        runJobs.push_back(job);
    }
    void requestStop() override { calls.push_back("stop"); }
    RunProgress runProgress() const override { return progress; }
    void runEnded() override { calls.push_back("run ended"); }
    void endProgram() override { calls.push_back("end program"); }
    void closeWindow() override { calls.push_back("close window"); }

    FormChanges changed;
    std::vector<std::string> calls;
    std::vector<JobSettings> runJobs;
    std::optional<std::string> insertFileAnswer;
    std::optional<std::string> startDirAnswer;
    RunProgress progress;
};

class MainFormTest : public ::testing::Test {
protected:
    MainFormTest() { form.setJob(job); }

    void forget()
    {
        host.changed = {};
        host.calls.clear();
    }

    const JobSettings job{"/site/", "/ins.a.htm", "<!--a start-->", "<!--a end-->", {"*.htm?", "*.php"}};
    RecordingHost host;
    MainForm form{host, sw::plat::folderPart};
};

struct InsertFileRow {
    const char* chosen;
    const char* startMarker; // nullptr: the markers stay as they were
    const char* endMarker;
};

TEST_F(MainFormTest, ChangeInsertFileSetsTheMarkersFromItsName)
{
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

TEST_F(MainFormTest, StartDirectoryIsTheFolderOfThePickedFileAndCancelsChangeNothing)
{
    const std::string sep(1, sw::plat::kPathSeparator);
    host.startDirAnswer = sep + "web" + sep + "a" + sep + "index.htm";
    form.SpeedButton1Click();
    EXPECT_EQ(form.editdir, sep + "web" + sep + "a" + sep);
    EXPECT_TRUE(host.changed.editdir);

    form.setJob(job);
    forget();
    host.startDirAnswer.reset();
    host.insertFileAnswer.reset();
    form.SpeedButton1Click();
    form.Button2Click();
    EXPECT_EQ(form.job(), job);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(MainFormTest, DeleteRemovesTheSelectedMaskAndSelectsNothing)
{
    form.appendMask("*.txt");
    form.appendMask("*.htm?"); // duplicates stay
    EXPECT_EQ(form.ListBox1.Items, (std::vector<std::string>{"*.htm?", "*.php", "*.txt", "*.htm?"}));

    form.SpeedButton3Click(); // nothing selected
    EXPECT_EQ(form.ListBox1.Items.size(), 4u);
    form.ListBox1.ItemIndex = 1;
    forget();
    form.SpeedButton3Click();
    EXPECT_EQ(form.ListBox1.Items, (std::vector<std::string>{"*.htm?", "*.txt", "*.htm?"}));
    EXPECT_EQ(form.ListBox1.ItemIndex, -1);
    EXPECT_TRUE(host.changed.ListBox1);
    form.ListBox1.ItemIndex = 2;
    form.SpeedButton3Click();
    EXPECT_EQ(form.ListBox1.Items, (std::vector<std::string>{"*.htm?", "*.txt"}));
}

TEST_F(MainFormTest, AddMaskDialogStartsWithAllFilesAndOkAppendsTheTextUnlessEmpty)
{
    form.SpeedButton2Click(); // no dialog yet: nothing happens
    EXPECT_TRUE(std::find(host.calls.begin(), host.calls.end(), "mask dialog") == host.calls.end());

    sw::MaskForm mask(form);
    form.setMaskForm(&mask);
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

    // The second click is Stop; the button keeps saying so until the run is over.
    forget();
    form.Button1Click();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stop", "changed"}));
    EXPECT_EQ(form.runState(), RunState::stopping);
    EXPECT_STREQ(form.Button1Caption(), "Stop");
    EXPECT_TRUE(form.jobLocked());
    EXPECT_EQ(host.runJobs.size(), 1u);

    host.progress = {RunSummary{.maskIndex = 2, .maskCount = 2, .checked = 8, .changed = 3, .stopped = true}, 61400};
    forget();
    form.runOver(nullptr);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"changed", "run ended"}));
    EXPECT_EQ(form.runState(), RunState::idle);
    EXPECT_STREQ(form.Button1Caption(), "GO");
    EXPECT_FALSE(form.jobLocked());
    EXPECT_EQ(form.statusText(), "Stopped: pages checked 8, changed 3, without markers 0, problems 0; 61.4 s");
    // Progress that comes late changes nothing.
    form.runProgressed();
    EXPECT_EQ(form.statusText(), "Stopped: pages checked 8, changed 3, without markers 0, problems 0; 61.4 s");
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
        // An error outweighs a stop.
        {{.checked = 1, .stopped = true}, 1050, true, true,
         "Ended by an error: pages checked 1, changed 0, without markers 0, problems 0; 1.1 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        host.progress = {RunSummary{.maskCount = 2}, 0};
        form.Button1Click();
        host.progress = {row.counts, row.ms};
        if (row.over)
            form.runOver(row.failed ? std::make_exception_ptr(sw::AppError("x")) : nullptr);
        else
            form.runProgressed();
        EXPECT_EQ(form.statusText(), row.text);
        if (!row.over)
            form.runOver(nullptr);
    }
}

// How a run ends decides whether an error box shows, the program ends or
// the window closes.
TEST(MainFormRunOver, ErrorsCommandLineRunsAndCloseRequests)
{
    enum class Start { Go, CommandLine };
    enum class During { Nothing, Close, StopRequest };
    struct Row {
        Start start;
        During during;
        bool error;
        std::vector<std::string> afterRun;
    };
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
    sw::SaveJobSettings(stored);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(i);
        RecordingHost host;
        MainForm form(host, sw::plat::folderPart);
        if (row.start == Start::CommandLine) {
            form.FormCreate({"splicewright", "/d/", "/i.htm", "<s>", "<e>"});
            ASSERT_EQ(host.runJobs, (std::vector<JobSettings>{{"/d/", "/i.htm", "<s>", "<e>", {"*.htm"}}}));
        } else {
            form.FormCreate({"splicewright", "/d/", "/i.htm", "<s>"}); // too few to count
            EXPECT_EQ(form.job(), stored);
            EXPECT_TRUE(host.runJobs.empty());
            form.Button1Click();
        }
        ASSERT_TRUE(form.running());
        host.calls.clear();
        if (row.during == During::Close) {
            EXPECT_FALSE(form.closeQuery()); // not yet: the run stops first
        } else if (row.during == During::StopRequest) {
            form.stopRequested();
        }
        if (row.during != During::Nothing) {
            EXPECT_EQ(host.calls, std::vector<std::string>{"stop"});
            EXPECT_EQ(form.runState(), RunState::stopping);
        }
        host.calls.clear();
        form.runOver(row.error ? std::make_exception_ptr(sw::EInOutError(2)) : nullptr);
        std::vector<std::string> expected{"changed", "run ended"};
        expected.insert(expected.end(), row.afterRun.begin(), row.afterRun.end());
        EXPECT_EQ(host.calls, expected);
        EXPECT_FALSE(form.running());
        // Nothing was saved meanwhile: the window saves only when it closes.
        JobSettings now;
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
    const JobSettings edited{"/srv/www/", "/srv/ins.top.htm", "<!--top start-->", "<!--top end-->", {"*.txt", "*.txt"}};
    form.setJob(edited);
    EXPECT_TRUE(form.closeQuery());
    JobSettings stored;
    sw::LoadJobSettings(stored);
    EXPECT_EQ(stored, edited);

    // A stop request without a run closes the window as the user would.
    host.calls.clear();
    form.stopRequested();
    EXPECT_EQ(host.calls, std::vector<std::string>{"close window"});
}

TEST_F(MainFormTest, AboutMessageNamesTheVersion)
{
    forget();
    form.SpeedButton4Click();
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].rfind("message:Splicewright " SW_TEST_VERSION "\n", 0), 0u) << host.calls[0];
}

} // namespace
