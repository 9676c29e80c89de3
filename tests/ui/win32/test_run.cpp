// A run beside the Win32 main window: GO gives the same pages and lists as
// splicewright-cli for the same job, Stop ends a run after the page in hand
// with the job's controls locked until then, closing during a run stops it
// first, and the real program runs a job from its command line and ends
// without saving. And the guards of a careful window: no run by a slip, one
// box per run, and paths in the lists that open.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/batchrun.h"
#include "form/mainform.h"
#include "form/runsize.h"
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

class Win32Run : public ::testing::Test, protected sw::wintest::RecordedBoxes {
protected:
    void SetUp() override { registry.clear(); }
    void TearDown() override { window.reset(); }

    MainWindow& open(const sw::JobSettings& job)
    {
        window = std::make_unique<MainWindow>(std::vector<std::string>{"splicewright"});
        // Every press is a press of its own, however quick.
        window->form().setClock([t = std::int64_t{0}]() mutable { return t += sw::kRunPressGraceMs; });
        window->onClosed = [this] { ++closed; };
        window->openPath = [this](const std::string& path) { opened.push_back(path); };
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

    // The same job by splicewright-cli, on a copy of the site of its own,
    // with the window's line ends (CR LF, the check box being clear).
    std::vector<std::string> cliRun(const SmallSite& site)
    {
        const sw::JobSettings job = site.job();
        std::vector<std::string> arguments{SW_CLI_PATH,     "--line-ends=crlf", job.startDir.substr(0, job.startDir.size() - 1),
                                           job.insertFile, job.startMarker,    job.endMarker};
        arguments.insert(arguments.end(), job.masks.begin(), job.masks.end());
        EXPECT_EQ(runProgram(commandLine(arguments), tmp.file("cli.out")), 0);
        return lines(tmp.read("cli.out"));
    }

    sw::test::ScratchRegistry registry;
    sw::test::TempDir tmp;
    std::unique_ptr<MainWindow> window;
    std::vector<std::string> opened;
    int closed = 0;
};

std::string clipboardText()
{
    std::string text;
    if (!::OpenClipboard(nullptr))
        return "(no clipboard)";
    if (HANDLE data = ::GetClipboardData(CF_TEXT)) {
        if (const char* bytes = static_cast<const char*>(::GlobalLock(data))) {
            text = bytes;
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

// The pages of a small site a run changed.
int changedPages(const sw::test::TempDir& dir, const SmallSite& site)
{
    const sw::test::TempDir fresh;
    const SmallSite before(fresh);
    int changed = 0;
    for (const std::string& page : site.pages())
        changed += pageBytes(dir, "site", page) != pageBytes(fresh, "site", page);
    return changed;
}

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
                   f.keepLineEnds, f.PreviewButton, f.undoButton})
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
    for (HWND c : {f.editdir, f.Edit1, f.ListBox1, f.SpeedButton2, f.Button2, f.keepLineEnds, f.PreviewButton,
                   f.undoButton})
        EXPECT_TRUE(::IsWindowEnabled(c));
    // The page in hand was finished; the next one not touched.
    const int changed = changedPages(tmp, site);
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

TEST_F(Win32Run, ADoubleClickOnGoRunsTheJobOnceToTheEnd)
{
    const SmallSite site(tmp);
    MainWindow& f = open(site.job());
    f.form().setClock([] { return static_cast<std::int64_t>(::GetTickCount64()); });
    // The two presses of a double-click.
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    EXPECT_FALSE(f.summary().stopped);
    EXPECT_EQ(changedPages(tmp, site), 2);
    EXPECT_EQ(textOf(f.statusLine).rfind(" Done: pages checked 3, changed 2,", 0), 0u) << textOf(f.statusLine);

    // A run that takes longer is not stopped by the second press either.
    std::int64_t now = 1'000'000'000;
    f.form().setClock([&] { return now; });
    RunGate gate;
    startHeldRun(f, gate);
    ASSERT_FALSE(HasFatalFailure());
    now += sw::kRunPressGraceMs - 1;
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    EXPECT_EQ(textOf(f.Button1), "Stop");
    gate.release();
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    EXPECT_FALSE(f.summary().stopped);
    EXPECT_EQ(f.summary().checked, 3u);
}

TEST_F(Win32Run, GoWithNoInsertFileWalksNothingAndAWholeDiskAsksFirst)
{
    const SmallSite site(tmp);
    sw::JobSettings job = site.job();
    job.insertFile.clear();
    MainWindow& f = open(job);
    sw::win::setWindowText(f.Memo2, "stale");
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    EXPECT_FALSE(f.running());
    EXPECT_EQ(messages, std::vector<std::string>{sw::kMsgNoInsertFile});
    EXPECT_EQ(textOf(f.Memo2), "stale");
    EXPECT_EQ(changedPages(tmp, site), 0);

    // A drive's root asks; No starts nothing.
    job = site.job();
    job.startDir = "Q:\\";
    job.masks = {"*.no-such-page"};
    f.form().setJob(job);
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("a whole disk"), std::string::npos) << questions[0];
    EXPECT_FALSE(f.running());
    EXPECT_EQ(textOf(f.Memo2), "stale");
}

TEST_F(Win32Run, ARunThatFindsMoreFilesThanTheBoundAsksFirst)
{
    const SmallSite site(tmp);
    MainWindow& f = open(site.job());
    f.form().setConfirmFilesAbove(1);
    sw::win::setWindowText(f.Memo2, "stale");
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    EXPECT_EQ(questions, std::vector<std::string>{sw::manyFilesQuestion(site.job().startDir, 3)});
    EXPECT_EQ(changedPages(tmp, site), 0);
    EXPECT_EQ(textOf(f.Memo2), "stale");
    EXPECT_TRUE(f.summary().stopped);

    questionAnswer = true;
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(changedPages(tmp, site), 2);
}

TEST_F(Win32Run, OnlyTheFirstProblemOfARunOpensABoxAndTheLogSaysWhyForEach)
{
    const SmallSite site(tmp);
    MainWindow& f = open(site.job());
    const sw::test::LockHolder a(tmp.file("site/index.htm"), true);
    const sw::test::LockHolder b(tmp.file("site/sub/page.html"), true);
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    ASSERT_EQ(messages.size(), 1u);
    // Each page's line, then its problem with the system's reason.
    const std::vector<std::string> log = lines(textOf(f.Memo2));
    std::vector<std::string> problems;
    for (const std::string& line : log)
        if (line.rfind("ERR: ", 0) == 0)
            problems.push_back(line);
    ASSERT_EQ(problems.size(), 2u) << textOf(f.Memo2);
    EXPECT_EQ(problems[0], problems[1]);
    EXPECT_EQ(problems[0].rfind("ERR: " + messages[0] + " (", 0), 0u) << problems[0];
    EXPECT_NE(textOf(f.statusLine).find("problems 2;"), std::string::npos) << textOf(f.statusLine);

    // The next run may show its first box again.
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(Win32Run, PathsInTheListsOpenWithADoubleClickOrEnter)
{
    const SmallSite site(tmp);
    MainWindow& f = open(site.job());
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    const std::string s = site.job().startDir;
    const std::string changed = textOf(f.Memo1);
    ASSERT_EQ(lines(changed), (std::vector<std::string>{s + "index.htm", s + "sub\\page.html"}));

    // A double-click on the second line of Files changed.
    const LRESULT at = ::SendMessageA(f.Memo1, EM_POSFROMCHAR, changed.find("page.html"), 0);
    ::SendMessageA(f.Memo1, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    EXPECT_EQ(opened, std::vector<std::string>{s + "sub\\page.html"});

    // Enter on a Log line: a path opens, the other lines open nothing.
    opened.clear();
    const std::vector<std::string> log = lines(textOf(f.Memo2));
    ASSERT_GE(log.size(), 3u);
    std::size_t offset = 0;
    for (const std::string& line : log) {
        ::SetFocus(f.Memo2);
        ::SendMessageA(f.Memo2, EM_SETSEL, offset, offset);
        pressKey(VK_RETURN);
        offset += line.size() + 2;
    }
    std::vector<std::string> expected;
    for (const std::string& line : log)
        if (line.rfind(s, 0) == 0)
            expected.push_back(line);
    ASSERT_FALSE(expected.empty());
    EXPECT_LT(expected.size(), log.size());
    EXPECT_EQ(opened, expected);
    EXPECT_FALSE(f.running());

    // The menu opens the page and its folder, and copies its path, or those
    // of the lines selected.
    auto item = [](std::vector<MainWindow::MenuItem>& menu, const std::string& text) -> MainWindow::MenuItem& {
        for (MainWindow::MenuItem& i : menu)
            if (i.text && i.text == text)
                return i;
        throw std::runtime_error("no menu item " + text);
    };
    opened.clear();
    const std::size_t second = changed.find("page.html");
    ::SendMessageA(f.Memo1, EM_SETSEL, second, second);
    std::vector<MainWindow::MenuItem> menu = f.listMenu(f.Memo1);
    for (const char* text : {"Open", "Open Containing Folder", "Copy Path"}) {
        SCOPED_TRACE(text);
        MainWindow::MenuItem& i = item(menu, text);
        EXPECT_TRUE(i.enabled);
        i.run();
    }
    EXPECT_EQ(opened, (std::vector<std::string>{s + "sub\\page.html", s + "sub"}));
    EXPECT_EQ(clipboardText(), s + "sub\\page.html\r\n");

    ::SendMessageA(f.Memo2, EM_SETSEL, 0, -1);
    menu = f.listMenu(f.Memo2);
    item(menu, "Copy Paths").run();
    std::string all;
    for (const std::string& path : expected)
        all += path + "\r\n";
    EXPECT_EQ(clipboardText(), all);
    // The caret on a line that names no page: nothing to open.
    const std::string logText = textOf(f.Memo2);
    for (const std::string& line : log) {
        if (line.rfind(s, 0) != 0) {
            const std::size_t at = logText.find(line);
            ::SendMessageA(f.Memo2, EM_SETSEL, at, at);
            break;
        }
    }
    menu = f.listMenu(f.Memo2);
    EXPECT_FALSE(item(menu, "Open").enabled);
    EXPECT_FALSE(item(menu, "Open Containing Folder").enabled);
}

} // namespace
