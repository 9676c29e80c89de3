// A run beside the Win32 main window: GO gives the same pages and lists as
// splicewright-cli for the same job, Stop ends a run after the page in hand
// with the job's controls locked until then, closing during a run stops it
// first, and the real program runs a job from its command line and ends
// without saving.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "settings/jobstore.h"
#include "support/registry_testing.h"
#include "ui/win32/controls.h"
#include "ui/win32/mainwindow.h"
#include "ui/win32/messages.h"
#include "ui/win32/wintestsupport.h"

using sw::win::MainWindow;
using namespace sw::wintest;

namespace {

// The lines of a memo (CR LF) or of the tool's output (LF).
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        result.push_back(std::move(line));
        start = end + 1;
    }
    return result;
}

std::string pageBytes(const sw::test::TempDir& dir, const std::string& site, const std::string& page)
{
    return dir.read(site + "/" + page);
}

class Win32Run : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry.clear();
        sw::win::setShowMessageHook([this](const std::string& text) { messages.push_back(text); });
        sw::win::setErrorBoxHook([this](const std::string& text) { errors.push_back(text); });
    }
    void TearDown() override
    {
        window.reset();
        sw::win::setShowMessageHook({});
        sw::win::setErrorBoxHook({});
    }

    MainWindow& open(const sw::JobSettings& job)
    {
        window = std::make_unique<MainWindow>(std::vector<std::string>{"splicewright"});
        window->onClosed = [this] { ++closed; };
        window->form().setJob(job);
        window->show(SW_SHOWNORMAL);
        pumpFor(50);
        return *window;
    }

    // Starts a run with GO and holds it after its first page.
    void startHeldRun(MainWindow& f, RunGate& gate)
    {
        f.setRunHook(gate.hook());
        ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
        ASSERT_TRUE(gate.waitUntilHeld());
    }

    // The same job by splicewright-cli, on a copy of the site of its own.
    std::vector<std::string> cliRun(const SmallSite& site)
    {
        const sw::JobSettings job = site.job();
        std::vector<std::string> arguments{SW_CLI_PATH, job.startDir.substr(0, job.startDir.size() - 1), job.insertFile,
                                           job.startMarker, job.endMarker};
        arguments.insert(arguments.end(), job.masks.begin(), job.masks.end());
        EXPECT_EQ(runProgram(commandLine(arguments), tmp.file("cli.out")), 0);
        return lines(tmp.read("cli.out"));
    }

    sw::test::ScratchRegistry registry;
    sw::test::TempDir tmp;
    std::unique_ptr<MainWindow> window;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    int closed = 0;
};

TEST_F(Win32Run, GoWritesThePagesTheCliWritesAndListsThem)
{
    const SmallSite bySite(tmp, "window");
    const SmallSite byCli(tmp, "cli");
    std::vector<std::string> cliChanged = cliRun(byCli);
    ASSERT_EQ(cliChanged.size(), 2u);

    MainWindow& f = open(bySite.job());
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    for (const std::string& page : bySite.pages()) {
        SCOPED_TRACE(page);
        EXPECT_EQ(pageBytes(tmp, "window", page), pageBytes(tmp, "cli", page));
    }
    EXPECT_NE(pageBytes(tmp, "window", "index.htm").find("<li>Home</li>"), std::string::npos);

    // The same list, once the sites' folders are named alike.
    for (std::string& line : cliChanged)
        line.replace(0, byCli.folder.size(), bySite.folder);
    EXPECT_EQ(lines(textOf(f.Memo1)), cliChanged);
    EXPECT_EQ(textOf(f.statusLine).rfind(" Done: pages checked 3, changed 2, without markers 1, problems 0;", 0), 0u)
        << textOf(f.statusLine);
    EXPECT_EQ(textOf(f.Button1), "GO");
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(Win32Run, LineEndsBoxChoosesTheLineEndsOfTheRun)
{
    const SmallSite site(tmp);
    MainWindow& f = open(site.job());
    for (auto [checked, expected] : {std::pair{true, sw::LineEnds::Keep}, {false, sw::LineEnds::CrLf}}) {
        ::SendMessageA(f.keepLineEnds, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
        ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
        EXPECT_EQ(f.runJob().lineEnds, expected);
        EXPECT_EQ(f.runJob().startDir, site.job().startDir);
    }
}

TEST_F(Win32Run, StopEndsTheRunAfterThePageInHandWithTheJobLockedUntilThen)
{
    const SmallSite site(tmp);
    MainWindow& f = open(site.job());
    RunGate gate;
    startHeldRun(f, gate);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(textOf(f.Button1), "Stop");
    for (HWND c : {f.editdir, f.Edit1, f.Edit2, f.ListBox1, f.SpeedButton1, f.SpeedButton2, f.SpeedButton3, f.Button2,
                   f.keepLineEnds})
        EXPECT_FALSE(::IsWindowEnabled(c));
    EXPECT_TRUE(::IsWindowEnabled(f.Button1));
    pumpFor(300); // a tick of the status line
    EXPECT_EQ(textOf(f.statusLine).rfind(" Mask 1 of 1 (*.htm?): pages checked 1", 0), 0u) << textOf(f.statusLine);
    // Enter starts nothing and does not stop.
    ::SetFocus(f.Button1);
    pressKey(VK_RETURN);
    EXPECT_TRUE(f.running());

    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    EXPECT_EQ(textOf(f.Button1), "Stop");
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));

    EXPECT_EQ(textOf(f.statusLine).rfind(" Stopped: pages checked 1,", 0), 0u) << textOf(f.statusLine);
    EXPECT_EQ(f.summary().checked, 1u);
    EXPECT_TRUE(f.summary().stopped);
    EXPECT_EQ(textOf(f.Button1), "GO");
    for (HWND c : {f.editdir, f.Edit1, f.ListBox1, f.SpeedButton2, f.Button2, f.keepLineEnds})
        EXPECT_TRUE(::IsWindowEnabled(c));
    // The page in hand was finished; the next one not touched.
    const sw::test::TempDir fresh;
    const SmallSite before(fresh);
    int changed = 0;
    for (const std::string& page : site.pages())
        changed += pageBytes(tmp, "site", page) != pageBytes(fresh, "site", page);
    EXPECT_LE(changed, 1);
    EXPECT_EQ(static_cast<std::uint64_t>(changed), f.summary().changed);
}

TEST_F(Win32Run, ClosingDuringARunStopsItThenClosesAndSaves)
{
    const SmallSite site(tmp);
    MainWindow& f = open(site.job());
    RunGate gate;
    startHeldRun(f, gate);
    ASSERT_FALSE(HasFatalFailure());
    ::SendMessageA(f.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(::IsWindowVisible(f.hwnd()));
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return closed == 1; }));
    EXPECT_FALSE(f.running());
    EXPECT_TRUE(f.summary().stopped);
    sw::JobSettings saved;
    sw::LoadJobSettings(saved);
    EXPECT_EQ(saved.startDir, site.job().startDir);
}

TEST_F(Win32Run, AStopFromOutsideAnswersTheBoxStopsTheRunAndCloses)
{
    const SmallSite site(tmp);
    std::atomic<bool> stop{false};
    window = std::make_unique<MainWindow>(std::vector<std::string>{"splicewright"}, &stop);
    MainWindow& f = *window;
    f.onClosed = [this] { ++closed; };
    f.form().setJob(site.job());
    f.show(SW_SHOWNORMAL);
    RunGate gate;
    startHeldRun(f, gate);
    ASSERT_FALSE(HasFatalFailure());

    // The real box of the about button is up when the stop comes.
    sw::win::setShowMessageHook({});
    bool boxWasUp = false;
    WhenBoxShows raise("#32770", [&](HWND) {
        boxWasUp = true;
        stop = true;
    });
    ::SendMessageA(f.SpeedButton4, BM_CLICK, 0, 0); // returns once the box is closed
    EXPECT_TRUE(boxWasUp);
    // The window asks the run to stop at its next look; the run, held in
    // its first page until then, ends after it.
    pumpFor(400);
    EXPECT_EQ(closed, 0);
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return closed == 1; }, 5000))
        << textOf(f.statusLine) << " running " << f.running() << " enabled " << ::IsWindowEnabled(f.hwnd())
        << " errors " << errors.size();
    EXPECT_FALSE(f.running());
    EXPECT_TRUE(f.summary().stopped);
    EXPECT_EQ(f.summary().checked, 1u);
    EXPECT_FALSE(::IsWindowVisible(f.hwnd()));
}

TEST_F(Win32Run, TheProgramRunsTheJobOnItsCommandLineAndEndsWithoutSaving)
{
    const SmallSite bySite(tmp, "window");
    const SmallSite byCli(tmp, "cli");
    cliRun(byCli);
    // The real program uses the real key of the settings.
    ::RegDeleteTreeA(HKEY_CURRENT_USER, sw::kJobSettingsKey);
    const sw::JobSettings job = bySite.job();
    EXPECT_EQ(runProgram(commandLine({SW_GUI_PATH, job.startDir, job.insertFile, job.startMarker, job.endMarker, "*.htm?"})),
              0);
    for (const std::string& page : bySite.pages()) {
        SCOPED_TRACE(page);
        EXPECT_EQ(pageBytes(tmp, "window", page), pageBytes(tmp, "cli", page));
    }
    HKEY key = nullptr;
    EXPECT_NE(::RegOpenKeyExA(HKEY_CURRENT_USER, sw::kJobSettingsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    if (key)
        ::RegCloseKey(key);
}

} // namespace
