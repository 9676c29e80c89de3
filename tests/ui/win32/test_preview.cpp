// Preview and "Undo last run" on the Win32 main window: Preview lists
// exactly the pages splicewright-cli --check lists, writes nothing, and
// shows beside the window the diff --diff gives for the page of the caret's
// line; GO after it writes what it showed and leaves a page edited in
// between alone. Undo asks first, then puts every page of the last run back
// byte for byte.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/undo.h"
#include "engine/writeplan.h"
#include "form/mainform.h"
#include "form/preview.h"
#include "support/registry_testing.h"
#include "support/testplatform.h"
#include "ui/win32/mainwindow.h"
#include "ui/win32/messages.h"
#include "ui/win32/previewwindow.h"
#include "ui/win32/wintestsupport.h"

using sw::win::MainWindow;
using namespace sw::wintest;

namespace {

// The lines of a memo (CR LF) or of the tool's output (LF).
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    for (std::size_t start = 0; start < text.size();) {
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

std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> result = lines(text);
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<std::string> listItems(HWND list)
{
    std::vector<std::string> items;
    const int count = static_cast<int>(::SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char text[512] = {};
        ::SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        items.emplace_back(text);
    }
    return items;
}

// Puts the caret at the start of a memo's line (as written, not as
// wrapped), as a click there would.
void caretToLine(HWND memo, int line)
{
    const std::string text = textOf(memo);
    std::size_t at = 0;
    for (int i = 0; i < line; ++i)
        at = text.find('\n', at) + 1;
    ::SendMessageA(memo, EM_SETSEL, at, static_cast<LPARAM>(at));
}

class Win32PreviewUndo : public ::testing::Test, protected sw::wintest::RecordedBoxes {
protected:
    void SetUp() override
    {
        registry.clear();
        // The test's own journal: no other test's runs can drop it.
        const char* old = std::getenv("LOCALAPPDATA");
        if (old)
            oldState = old;
        sw::test::setEnvironment("LOCALAPPDATA", tmp.file("state"));
    }
    void TearDown() override
    {
        window.reset();
        sw::test::setEnvironment("LOCALAPPDATA", oldState);
    }

    MainWindow& open(const sw::JobSettings& job)
    {
        window = std::make_unique<MainWindow>(std::vector<std::string>{"splicewright"});
        // Every press is a press of its own, however quick.
        window->form().setClock([t = std::int64_t{0}]() mutable { return t += sw::kRunPressGraceMs; });
        window->form().setJob(job);
        window->show(SW_SHOWNORMAL);
        ::SetForegroundWindow(window->hwnd());
        pumpFor(50);
        return *window;
    }

    // The standard output of splicewright-cli with `mode` on the job, with
    // the window's line ends (CR LF, the check box being clear).
    std::string cli(const std::string& mode, const sw::JobSettings& job, int expectedStatus)
    {
        std::vector<std::string> arguments{SW_CLI_PATH,   mode,           "--line-ends=crlf",
                                           job.startDir.substr(0, job.startDir.size() - 1),
                                           job.insertFile, job.startMarker, job.endMarker};
        arguments.insert(arguments.end(), job.masks.begin(), job.masks.end());
        const std::string out = tmp.file("cli" + mode + ".out");
        EXPECT_EQ(runProgram(commandLine(arguments), out), expectedStatus) << mode;
        return tmp.read("cli" + mode + ".out");
    }

    sw::test::ScratchRegistry registry;
    sw::test::TempDir tmp;
    std::optional<std::string> oldState;
    std::unique_ptr<MainWindow> window;
};

TEST_F(Win32PreviewUndo, PreviewListsWhatCheckListsShowsTheDiffAndGoWritesJustThat)
{
    const SmallSite site(tmp);
    const SmallSite before(tmp, "before");
    const SmallSite byCli(tmp, "after");
    const std::string checked = cli("--check", site.job(), 1); // some page would change
    const std::string diffs = cli("--diff", site.job(), 0);
    cli("--verbose", byCli.job(), 0); // the pages as a run leaves them

    MainWindow& f = open(site.job());
    // Enter on Preview presses it, not GO.
    ::SetFocus(f.PreviewButton);
    pressKey(VK_RETURN);
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    for (const std::string& page : site.pages()) {
        SCOPED_TRACE(page);
        EXPECT_EQ(tmp.read("site/" + page), tmp.read("before/" + page)) << "a preview writes nothing";
    }
    const sw::JobPreview* preview = f.form().preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(textOf(f.statusLine).rfind(" Preview: pages checked 3, would change 2,", 0), 0u) << textOf(f.statusLine);

    const std::vector<std::string> inMemo = lines(textOf(f.Memo1));
    const std::vector<std::string> listed = sortedLines(textOf(f.Memo1));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed, sortedLines(checked));
    std::vector<std::string> pages = preview->pages();
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, listed);

    // The diff view beside the window, its pages by their names in the site.
    sw::win::PreviewWindow& view = *f.previewWindow;
    ASSERT_TRUE(::IsWindowVisible(view.hwnd()));
    RECT main;
    RECT beside;
    ::GetWindowRect(f.hwnd(), &main);
    ::GetWindowRect(view.hwnd(), &beside);
    EXPECT_TRUE(beside.left > main.left && beside.top == main.top) << beside.left << "," << beside.top;
    std::vector<std::string> names = listItems(view.pages);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"index.htm", "sub\\page.html"}));
    EXPECT_EQ(textOf(view.heading).rfind("2 files would change.", 0), 0u) << textOf(view.heading);
    EXPECT_EQ(::GetAncestor(::GetFocus(), GA_ROOT), f.hwnd()) << "the keyboard stays in the main window";

    // The caret's line in Files changed is the page shown, with the bytes
    // --diff gives for it.
    for (int line : {1, 0}) {
        const std::string& path = inMemo[static_cast<std::size_t>(line)];
        SCOPED_TRACE(path);
        caretToLine(f.Memo1, line);
        EXPECT_EQ(view.selectedPage(), path);
        const std::string diff = preview->diff(path);
        ASSERT_EQ(diff.rfind("--- ", 0), 0u) << diff;
        EXPECT_NE(diffs.find(diff), std::string::npos) << diff;
        EXPECT_EQ(view.shownDiff(), sw::win::PreviewWindow::diffText(diff));
    }
    // From the keyboard too; and the page with LF line breaks shows the CR
    // each of its lines gets.
    ::SetFocus(f.Memo1);
    caretToLine(f.Memo1, 0);
    // A long path is wrapped: Down may take a few presses to the next one.
    for (int press = 0; press < 4 && view.selectedPage() == inMemo[0]; ++press)
        pressKey(VK_DOWN);
    EXPECT_EQ(view.selectedPage(), inMemo[1]);
    ASSERT_EQ(view.selectPage(site.folder + "\\sub\\page.html"), true);
    EXPECT_NE(view.shownDiff().find(L"\r\n+<html>\u240D\r\n"), std::wstring::npos);
    EXPECT_EQ(view.shownDiff().find(L"\r\r"), std::wstring::npos);
    // Moving through the view's own list shows each page's diff.
    ASSERT_TRUE(view.selectPage(preview->pages()[0]));
    ::SetFocus(view.pages);
    pressKey(VK_DOWN);
    EXPECT_EQ(view.shownDiff(), sw::win::PreviewWindow::diffText(preview->diff(view.selectedPage())));
    EXPECT_EQ(::SendMessageA(view.pages, LB_GETCURSEL, 0, 0), 1);

    // One page is edited after the preview: GO leaves it alone and says so,
    // and writes the other as the preview showed.
    const std::string edited = tmp.read("site/index.htm") + "<p>edited</p>\r\n";
    tmp.write("site/index.htm", edited);
    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    EXPECT_EQ(tmp.read("site/index.htm"), edited);
    EXPECT_EQ(tmp.read("site/sub/page.html"), tmp.read("after/sub/page.html"));
    EXPECT_EQ(tmp.read("site/sub/plain.htm"), tmp.read("before/sub/plain.htm"));
    EXPECT_EQ(sortedLines(textOf(f.Memo1)), std::vector<std::string>{site.folder + "\\sub\\page.html"});
    const std::vector<std::string> log = sortedLines(textOf(f.Memo2));
    EXPECT_NE(std::find(log.begin(), log.end(), sw::kLogChangedSincePreview), log.end()) << textOf(f.Memo2);
    EXPECT_EQ(f.form().preview(), nullptr);
    EXPECT_TRUE(listItems(view.pages).empty()) << "the view lets the used preview go";
    EXPECT_TRUE(errors.empty());
}

TEST_F(Win32PreviewUndo, UndoAsksFirstThenPutsEveryPageBack)
{
    const SmallSite site(tmp);
    const SmallSite before(tmp, "before");
    MainWindow& f = open(site.job());
    ::SendMessageA(f.undoButton, BM_CLICK, 0, 0);
    EXPECT_EQ(messages, std::vector<std::string>{sw::kMsgNoRunToUndo + site.job().startDir});
    messages.clear();

    ::SendMessageA(f.Button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    ASSERT_NE(tmp.read("site/index.htm"), tmp.read("before/index.htm"));

    // Answered No: nothing happens.
    questionAnswer = false;
    ::SendMessageA(f.undoButton, BM_CLICK, 0, 0);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(site.job().startDir), std::string::npos) << questions[0];
    EXPECT_NE(questions[0].find("It changed 2 pages."), std::string::npos) << questions[0];
    EXPECT_FALSE(f.running());
    EXPECT_NE(tmp.read("site/index.htm"), tmp.read("before/index.htm"));

    // Yes, from the keyboard.
    questionAnswer = true;
    ::SetFocus(f.undoButton);
    pressKey(VK_RETURN);
    ASSERT_EQ(questions.size(), 2u);
    ASSERT_TRUE(pumpUntil([&] { return !f.running(); }));
    for (const std::string& page : site.pages()) {
        SCOPED_TRACE(page);
        EXPECT_EQ(tmp.read("site/" + page), tmp.read("before/" + page));
    }
    EXPECT_EQ(sortedLines(textOf(f.Memo1)),
              (std::vector<std::string>{site.folder + "\\index.htm", site.folder + "\\sub\\page.html"}));
    EXPECT_EQ(textOf(f.statusLine).rfind(" Undone: pages checked 2, put back 2, problems 0", 0), 0u)
        << textOf(f.statusLine);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(messages.empty());
}

} // namespace
