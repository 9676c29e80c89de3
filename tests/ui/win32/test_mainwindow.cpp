// The main window and the add-mask dialog on the real Win32 controls: their
// kinds, texts, places and tab order, the keys, the boxes, the dialog's OK,
// close and Esc, and the settings saved at closing and loaded at the next
// start.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "form/mainform.h"
#include "settings/jobstore.h"
#include "support/registry_testing.h"
#include "ui/win32/controls.h"
#include "ui/win32/mainwindow.h"
#include "ui/win32/maskdialog.h"
#include "ui/win32/messages.h"
#include "ui/win32/wintestsupport.h"

using sw::win::MainWindow;
using sw::win::MaskDialog;
using namespace sw::wintest;

namespace {

// Each test starts from an empty registry, and both kinds of box are recorded in vectors instead
// of shown. open() builds the window and its mask dialog and shows the window; tests then act on
// it through window messages and read the results back from the controls. The fixture owns both
// objects, while the window gets only a plain pointer to the dialog.
class Win32Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Emptied before a window is built, so that open() finds no stored job and the tests can
        // count on the default masks and markers.
        registry.clear();
        messages.clear();
        errors.clear();
        // The hooks capture the fixture itself, so they must not outlive it; TearDown replaces
        // both with empty ones.
        sw::win::setShowMessageHook([this](const std::string& text) { messages.push_back(text); });
        sw::win::setErrorBoxHook([this](const std::string& text) { errors.push_back(text); });
    }
    void TearDown() override
    {
        // The dialog was built on a reference to the window, so it goes first. The hooks stay
        // until both are gone, so a message raised while they are destroyed is still recorded and
        // cannot stop the run with a box.
        dialog.reset();
        window.reset();
        sw::win::setShowMessageHook({});
        sw::win::setErrorBoxHook({});
    }

    // A test that opens a second window must reset the dialog and then the window first: the
    // assignment below destroys the old window while an old dialog would still refer to it. The
    // clock moves on by kRunPressGraceMs at each reading, so two readings are never closer
    // together than that.
    MainWindow& open(std::vector<std::string> args = {"splicewright"})
    {
        window = std::make_unique<MainWindow>(args);
        // Every press is a press of its own, however quick.
        window->form().setClock([t = std::int64_t{0}]() mutable { return t += sw::kRunPressGraceMs; });
        // Only counts the call, which lets a test tell a completed close (1) from a refused one
        // (0).
        window->onClosed = [this] { ++closed; };
        window->onEndProgram = [this] { ++ended; };
        // The dialog needs a finished window and the window needs the dialog's address, so they
        // are joined here in two steps, before the window is shown.
        dialog = std::make_unique<MaskDialog>(*window);
        window->setMaskDialog(dialog.get());
        window->show(SW_SHOWNORMAL);
        ::SetForegroundWindow(window->hwnd());
        // Showing a window and giving it the focus leave messages in the queue; they are handled
        // here so that tests find the focus settled and the controls painted.
        pumpFor(100);
        return *window;
    }

    // Reads the masks from the list box rather than from the job, so a test sees what the user
    // would see, in the same order.
    std::vector<std::string> masks() const
    {
        std::vector<std::string> items;
        const int count = static_cast<int>(::SendMessageA(window->ListBox1, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            // LB_GETTEXT is not told how large the buffer is, so masks used in these tests must
            // stay below 256 characters.
            char text[256] = {};
            ::SendMessageA(window->ListBox1, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            items.emplace_back(text);
        }
        return items;
    }

    // Declared before the window and the dialog, so that it is destroyed after them: members go in
    // reverse order.
    sw::test::ScratchRegistry registry;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MaskDialog> dialog;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    int closed = 0;
    int ended = 0;
};

// Scales a length given at 96 dots per inch to the resolution of w. MulDiv rounds to the nearest
// whole number: at 120 dots per inch 13 becomes 16 (from 16.25) and 710 becomes 888 (from 887.5).
int px(int pixels, HWND w) { return ::MulDiv(pixels, static_cast<int>(sw::win::dpiOf(w)), 96); }

struct ControlRow {
    const char* name;
    // A pointer to a member, so that the table can be built before any window exists;
    // f.*row.control picks the handle out of the window under test.
    HWND MainWindow::*control;
    const char* className;
    // Decides the expected parent and with it the origin of the place: Label1's top of 16 counts
    // from Panel1, whose own top is 416.
    bool inPanel;
    // The right and bottom fields hold a width and a height here, not coordinates, so this RECT
    // must not be handed to functions that expect edges.
    RECT place; // left, top, width, height at 96 dots per inch
    // nullptr leaves the text unchecked, while an empty string demands that the control has none.
    const char* text;
    // When true, the width in the table is a lower bound, since the width of a label's text
    // depends on the font in use; otherwise it must match exactly.
    bool growsWithText;
};

// Every control as the main window lays it out.
const ControlRow kControls[] = {
    {"Label4", &MainWindow::Label4, "Static", false, {72, 16, 69, 13}, "Files changed:", true},
    {"Memo1", &MainWindow::Memo1, "Edit", false, {72, 32, 289, 329}, "", false},
    {"Label5", &MainWindow::Label5, "Static", false, {376, 16, 21, 13}, "Log:", true},
    {"Memo2", &MainWindow::Memo2, "Edit", false, {376, 32, 305, 329}, "", false},
    {"SpeedButton4", &MainWindow::SpeedButton4, "SplicewrightPictureButton", false, {656, 8, 23, 17}, "", false},
    {"Button1", &MainWindow::Button1, "Button", false, {8, 144, 49, 129}, "GO", false},
    {"Label3", &MainWindow::Label3, "Static", false, {8, 368, 67, 13}, "Start Directory", true},
    {"editdir", &MainWindow::editdir, "Edit", false, {8, 384, 369, 21}, nullptr, false},
    {"SpeedButton1", &MainWindow::SpeedButton1, "SplicewrightPictureButton", false, {376, 384, 23, 22}, "", false},
    {"Panel1", &MainWindow::Panel1, "SplicewrightPanel", false, {8, 416, 369, 73}, "", false},
    {"Label1", &MainWindow::Label1, "Static", true, {8, 16, 158, 13}, "", true},
    {"Button2", &MainWindow::Button2, "Button", true, {8, 40, 121, 25}, "Change Insert File", false},
    {"Label2", &MainWindow::Label2, "Static", false, {384, 416, 81, 13}, "Start, end marker", true},
    {"Edit1", &MainWindow::Edit1, "Edit", false, {384, 432, 121, 21}, "<!--mymenu start-->", false},
    {"Edit2", &MainWindow::Edit2, "Edit", false, {384, 464, 121, 21}, "<!--mymenu end-->", false},
    {"Label6", &MainWindow::Label6, "Static", false, {520, 400, 52, 13}, "File masks:", true},
    {"ListBox1", &MainWindow::ListBox1, "ListBox", false, {520, 416, 121, 73}, "", false},
    {"SpeedButton2", &MainWindow::SpeedButton2, "SplicewrightPictureButton", false, {648, 416, 23, 22}, "", false},
    {"SpeedButton3", &MainWindow::SpeedButton3, "SplicewrightPictureButton", false, {648, 448, 23, 22}, "", false},
    {"keepLineEnds", &MainWindow::keepLineEnds, "Button", false, {384, 494, 257, 17}, "Keep each file's line ends", false},
    {"PreviewButton", &MainWindow::PreviewButton, "Button", false, {8, 280, 49, 25}, "Preview", false},
    {"undoButton", &MainWindow::undoButton, "Button", false, {8, 493, 121, 21}, "Undo last run", false},
};

TEST_F(Win32Window, EveryControlHasItsKindTextAndPlace)
{
    MainWindow& f = open();
    HWND w = f.hwnd();
    EXPECT_EQ(textOf(w), "Splicewright");
    RECT outer;
    ::GetWindowRect(w, &outer);
    // The position is expected in plain pixels at any resolution, while the size is scaled: 710 by
    // 574 at 96 dots per inch, 888 by 718 at 120.
    EXPECT_EQ(outer.left, 208);
    EXPECT_EQ(outer.top, 120);
    EXPECT_EQ(outer.right - outer.left, px(710, w));
    EXPECT_EQ(outer.bottom - outer.top, px(530 + 24 + 20, w));
    const LONG_PTR style = ::GetWindowLongPtrA(w, GWL_STYLE);
    EXPECT_TRUE((style & WS_THICKFRAME) && (style & WS_MINIMIZEBOX) && (style & WS_MAXIMIZEBOX));

    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        HWND c = f.*row.control;
        // A missing control ends the whole test here, because the checks below need a valid
        // handle; those go on after a failure, so one run reports every difference.
        ASSERT_TRUE(c);
        EXPECT_EQ(::GetParent(c), row.inPanel ? f.Panel1 : w);
        // Window class names are not case-sensitive in Windows, so the comparison isn't either.
        EXPECT_STRCASEEQ(classOf(c).c_str(), row.className);
        if (row.text) { // the start directory's default is the system's
            EXPECT_EQ(textOf(c), row.text);
        }
        const RECT r = placeOf(c);
        EXPECT_EQ(r.left, px(row.place.left, w));
        EXPECT_EQ(r.top, px(row.place.top, w));
        EXPECT_EQ(r.bottom - r.top, px(row.place.bottom, w));
        if (row.growsWithText)
            EXPECT_GE(r.right - r.left, px(row.place.right, w));
        else
            EXPECT_EQ(r.right - r.left, px(row.place.right, w));
    }
    // The memos: read-only, word-wrapped, scrolled up and down.
    for (HWND m : {f.Memo1, f.Memo2}) {
        const LONG_PTR s = ::GetWindowLongPtrA(m, GWL_STYLE);
        EXPECT_TRUE((s & ES_MULTILINE) && (s & ES_READONLY) && (s & WS_VSCROLL));
        // A multi-line edit control wraps its lines only without these two styles, so their
        // absence is the proof of word wrap.
        EXPECT_FALSE(s & (ES_AUTOHSCROLL | WS_HSCROLL));
    }
    // Without sorting the masks stay in the order they were added, which the exact lists in the
    // other tests rely on.
    EXPECT_FALSE(::GetWindowLongPtrA(f.ListBox1, GWL_STYLE) & LBS_SORT);
    EXPECT_EQ(::SendMessageA(f.ListBox1, LB_GETITEMHEIGHT, 0, 0), px(13, w));
    // The button type is a number in the low bits of the style, not a flag of its own, so it is
    // masked out and compared as a whole.
    EXPECT_EQ(::GetWindowLongPtrA(f.Button1, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(masks(), (std::vector<std::string>{"*.htm?", "*.php"}));

    // The status line along the whole bottom, below every control.
    RECT client;
    ::GetClientRect(w, &client);
    const RECT status = placeOf(f.statusLine);
    EXPECT_EQ(status.left, 0);
    EXPECT_EQ(status.right, client.right);
    EXPECT_EQ(status.bottom, client.bottom);
    EXPECT_EQ(status.bottom - status.top, px(20, w));
    EXPECT_GE(status.top, placeOf(f.keepLineEnds).bottom);

    // Only the add and delete buttons have hints, and Preview.
    for (auto [button, hint] : {std::pair{f.SpeedButton2, "Add file mask"}, {f.SpeedButton3, "Delete file mask"},
                                {f.PreviewButton, "Show what GO would change, without writing"},
                                {f.SpeedButton1, ""}, {f.SpeedButton4, ""}, {f.undoButton, ""}}) {
        // Starts out zeroed: for a button without a hint nothing is written, and the empty text
        // matches the "" in the list above.
        char text[80] = {};
        TOOLINFOA info{};
        info.cbSize = sizeof info;
        // The tool tip control finds a hint by the pair of owner window and id, and the id here is
        // the button's handle.
        info.hwnd = w;
        info.uId = reinterpret_cast<UINT_PTR>(button);
        info.lpszText = text;
        ::SendMessageA(f.toolTips, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&info));
        EXPECT_STREQ(text, hint);
    }
}

TEST_F(Win32Window, TabGoesThroughTheControlsInOrderThePictureButtonsLast)
{
    MainWindow& f = open();
    // The expected order is counted from GO, so any other starting point would make the whole list
    // meaningless.
    ASSERT_EQ(::GetFocus(), f.Button1);
    // The starting control comes again as the last entry: 14 presses visit the other controls and
    // the fifteenth must wrap round to GO.
    const std::vector<HWND> expected{f.Edit1,        f.Memo1,        f.Memo2,         f.Edit2,        f.editdir,
                                     f.ListBox1,     f.Button2,      f.SpeedButton1,  f.SpeedButton2, f.SpeedButton3,
                                     f.SpeedButton4, f.keepLineEnds, f.PreviewButton, f.undoButton,   f.Button1};
    std::vector<HWND> seen;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        pressKey(VK_TAB);
        seen.push_back(::GetFocus());
    }
    EXPECT_EQ(seen, expected);

    // A click gives a picture button the focus, and it draws it.
    for (HWND picture : {f.SpeedButton3, f.SpeedButton4}) {
        ::SetFocus(f.Edit2);
        ::UpdateWindow(picture);
        // The focus is on Edit2 and any pending painting is done by now, so this pixel shows the
        // button without its focus mark. The same pixel is read again after the click, once the
        // repaint has been forced.
        HDC dc = ::GetDC(picture);
        const COLORREF unfocused = ::GetPixel(dc, 3, 3);
        ::ReleaseDC(picture, dc);
        ::SendMessageA(picture, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        ::SendMessageA(picture, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        EXPECT_EQ(::GetFocus(), picture);
        ::UpdateWindow(picture);
        dc = ::GetDC(picture);
        EXPECT_NE(::GetPixel(dc, 3, 3), unfocused);
        ::ReleaseDC(picture, dc);
    }
}

TEST_F(Win32Window, EnterPressesGoExceptInAMemoOrOnAnotherButtonAndEscDoesNothing)
{
    MainWindow& f = open();
    // Counts calls of the two folder and file choosers, not runs of GO; those are recognised by
    // "Done" in the status line. The field of the same name in Case means a run of GO.
    int runs = 0;
    // Stands in for the system's dialog, which would wait for a user; nullopt counts as cancelled,
    // so the job stays as it is for the next case.
    f.OpenDialog2.setChooser([&](HWND, const std::string&) -> std::optional<std::string> {
        ++runs; // Button2 asks for the insert file
        return std::nullopt;
    });
    f.StartDirDialog.setChooser([&](HWND, const std::string&) -> std::optional<std::string> {
        ++runs; // and SpeedButton1 for the start folder
        return std::nullopt;
    });
    // GO on an empty folder ends at once.
    const sw::test::TempDir tmp;
    // The insert file has to exist for GO to start, and the mask below matches nothing in the
    // folder, so each run has no page to work on.
    tmp.write("empty/ins.htm", "");
    sw::JobSettings job = f.form().job();
    job.startDir = tmp.file("empty") + "\\";
    job.insertFile = tmp.file("empty\\ins.htm");
    job.masks = {"*.no-such-page"};
    f.form().setJob(job);
    struct Case {
        HWND focus;
        WPARAM key;
        bool runs;
        bool choosesFile;
    };
    // Enter starts GO from a field, the list or GO itself, does nothing in a memo, and presses
    // another button that has the focus. Esc must neither start anything nor close the window.
    for (const Case& c : {Case{f.Edit1, VK_RETURN, true, false}, Case{f.ListBox1, VK_RETURN, true, false},
                          Case{f.Button1, VK_RETURN, true, false}, Case{f.Memo1, VK_RETURN, false, false},
                          Case{f.Button2, VK_RETURN, false, true}, Case{f.SpeedButton1, VK_RETURN, false, true},
                          Case{f.Edit1, VK_ESCAPE, false, false}}) {
        SCOPED_TRACE(classOf(c.focus) + " " + std::to_string(c.key));
        // Emptied for each case, or the "Done" of an earlier run would pass for a new one.
        sw::win::setWindowText(f.statusLine, "");
        runs = 0;
        ::SetFocus(c.focus);
        pressKey(c.key);
        // Waits for a run that the key started; where none was started the condition holds from
        // the beginning.
        pumpUntil([&] { return !f.running(); });
        EXPECT_EQ(textOf(f.statusLine).find("Done") != std::string::npos, c.runs) << textOf(f.statusLine);
        EXPECT_EQ(runs, c.choosesFile ? 1 : 0);
        EXPECT_TRUE(::IsWindowVisible(f.hwnd()));
    }
}

TEST_F(Win32Window, AboutShowsTheRealBoxCaptionedWithTheApplicationTitle)
{
    MainWindow& f = open();
    // Takes the fixture's recorder away so that the real message box comes up.
    sw::win::setShowMessageHook({});
    std::string caption;
    std::string text;
    // Must be set up before the click: SendMessage returns only when the modal box is closed, so
    // nothing after it could answer the box. "#32770" is the system's window class for dialog
    // boxes.
    WhenBoxShows answer("#32770", [&](HWND box) {
        caption = textOf(box);
        text = textOf(::GetDlgItem(box, 0xFFFF)); // the box's text
        ::PostMessageA(box, WM_KEYDOWN, VK_ESCAPE, 0);
        ::PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
    });
    ::SendMessageA(f.SpeedButton4, BM_CLICK, 0, 0);
    EXPECT_TRUE(answer.done());
    EXPECT_EQ(caption, sw::win::applicationTitle());
    EXPECT_EQ(caption, "win32_ui_tests");
    // rfind with position 0 tests for a beginning: only the first line, with the version, is
    // fixed, and the rest of the text may change freely.
    EXPECT_EQ(text.rfind("Splicewright " SW_TEST_VERSION "\n", 0), 0u) << text;
    EXPECT_TRUE(::IsWindowEnabled(f.hwnd()));
}

TEST_F(Win32Window, MaskDialogAppendsWhatOkConfirmsAndNothingWhenClosed)
{
    MainWindow& f = open();
    struct Case {
        const char* typed; // nullptr: closed with the close button
        std::vector<std::string> after;
    };
    const std::vector<std::string> start{"*.htm?", "*.php"};
    // An empty entry adds nothing, a mask already in the list is added a second time, and spaces
    // around a mask are kept.
    for (const Case& c : {Case{"*.txt", {"*.htm?", "*.php", "*.txt"}}, Case{"", start}, Case{nullptr, start},
                          Case{"*.php", {"*.htm?", "*.php", "*.php"}}, Case{" a b ", {"*.htm?", "*.php", " a b "}}}) {
        SCOPED_TRACE(c.typed ? c.typed : "(closed)");
        // Puts the two starting masks back, so that no case builds on what the one before it
        // added.
        sw::JobSettings job = f.form().job();
        job.masks = start;
        f.form().setJob(job);
        std::string shownText;
        bool ownerDisabled = false;
        bool focusInField = false;
        // Runs while the dialog is open, the only time at which the disabled owner and the focus
        // can be seen. They are kept in variables and checked after the dialog has closed.
        WhenBoxShows answer(sw::win::kMaskDialogClass, [&](HWND box) {
            shownText = textOf(dialog->edtfmask);
            ownerDisabled = !::IsWindowEnabled(f.hwnd());
            focusInField = ::GetFocus() == dialog->edtfmask;
            if (!c.typed) {
                ::PostMessageA(box, WM_CLOSE, 0, 0);
                return;
            }
            sw::win::setWindowText(dialog->edtfmask, c.typed);
            ::PostMessageA(dialog->edtfmask, WM_KEYDOWN, VK_RETURN, 1); // Enter presses OK
        });
        ::SendMessageA(f.SpeedButton2, BM_CLICK, 0, 0);
        EXPECT_TRUE(answer.done());
        // Holds for every case, although the one before may have left other text in the field: the
        // dialog must reset it each time it is shown.
        EXPECT_EQ(shownText, "*.*");
        EXPECT_TRUE(ownerDisabled);
        EXPECT_TRUE(focusInField);
        // The dialog is only hidden, not destroyed, and the same object serves the next case.
        EXPECT_FALSE(::IsWindowVisible(dialog->hwnd()));
        EXPECT_TRUE(::IsWindowEnabled(f.hwnd()));
        EXPECT_EQ(masks(), c.after);
    }
    // The dialog has its own place and size, and no caption.
    RECT outer;
    ::GetWindowRect(dialog->hwnd(), &outer);
    EXPECT_EQ(outer.left, 681);
    EXPECT_EQ(outer.top, 413);
    EXPECT_EQ(outer.right - outer.left, px(160, dialog->hwnd()));
    EXPECT_EQ(outer.bottom - outer.top, px(138, dialog->hwnd()));
    EXPECT_EQ(textOf(dialog->hwnd()), "");
    EXPECT_EQ(placeOf(dialog->edtfmask).left, px(16, dialog->hwnd()));
    EXPECT_EQ(placeOf(dialog->Button1).top, px(64, dialog->hwnd()));
    EXPECT_EQ(textOf(dialog->Button1), "OK");
}

TEST_F(Win32Window, MasksAreAddedAndRemovedFromTheKeyboard)
{
    MainWindow& f = open();
    ::SetFocus(f.ListBox1);
    ::SendMessageA(f.ListBox1, LB_SETCURSEL, 0, 0);
    pressKey(VK_DELETE);
    EXPECT_EQ(masks(), std::vector<std::string>{"*.php"});

    // Insert and + open the add-mask dialog; Esc there closes it and adds
    // nothing.
    for (const WPARAM key : {VK_INSERT, VK_ADD, VK_INSERT}) {
        SCOPED_TRACE(key);
        // Only the + key's turn confirms, with "*.inc". The two Insert turns type "*.esc" and
        // leave with Esc, so a mask wrongly added would show up in the list.
        const bool ok = key == VK_ADD;
        WhenBoxShows answer(sw::win::kMaskDialogClass, [&](HWND) {
            sw::win::setWindowText(dialog->edtfmask, ok ? "*.inc" : "*.esc");
            ::PostMessageA(dialog->edtfmask, WM_KEYDOWN, ok ? VK_RETURN : VK_ESCAPE, 1);
        });
        ::SetFocus(f.ListBox1);
        pressKey(key);
        EXPECT_TRUE(answer.done());
        EXPECT_FALSE(::IsWindowVisible(dialog->hwnd()));
    }
    EXPECT_EQ(masks(), (std::vector<std::string>{"*.php", "*.inc"}));

    // Enter presses the picture button that has the focus.
    ::SendMessageA(f.ListBox1, LB_SETCURSEL, 1, 0);
    ::SetFocus(f.SpeedButton3);
    pressKey(VK_RETURN);
    EXPECT_EQ(masks(), std::vector<std::string>{"*.php"});
    // Enter on the focused delete button must not reach GO, the default button, as well.
    EXPECT_FALSE(f.running());
}

TEST_F(Win32Window, DeleteRemovesTheSelectedMaskOnly)
{
    MainWindow& f = open();
    ::SendMessageA(f.SpeedButton3, BM_CLICK, 0, 0);
    // With nothing selected the first click leaves the list alone.
    EXPECT_EQ(masks(), (std::vector<std::string>{"*.htm?", "*.php"}));
    ::SendMessageA(f.ListBox1, LB_SETCURSEL, 0, 0);
    ::SendMessageA(f.SpeedButton3, BM_CLICK, 0, 0);
    EXPECT_EQ(masks(), (std::vector<std::string>{"*.php"}));
    // No neighbour takes over the selection, so a second click cannot remove another mask by
    // accident.
    EXPECT_EQ(::SendMessageA(f.ListBox1, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(Win32Window, ChosenInsertFileSetsTheMarkers)
{
    MainWindow& f = open();
    // The middle part of the file name, "nav" in ins.nav.htm, is expected in both markers.
    f.OpenDialog2.setChooser([](HWND, const std::string&) { return std::optional<std::string>("C:\\web\\ins.nav.htm"); });
    ::SendMessageA(f.Button2, BM_CLICK, 0, 0);
    EXPECT_EQ(textOf(f.Label1), "C:\\web\\ins.nav.htm");
    EXPECT_EQ(textOf(f.Edit1), "<!--nav start-->");
    EXPECT_EQ(textOf(f.Edit2), "<!--nav end-->");
}

TEST_F(Win32Window, TheFolderChooserOpensAtTheStartFolderAndAMissingFolderIsFlaggedAtOnce)
{
    MainWindow& f = open();
    const sw::test::TempDir tmp;
    tmp.write("site/a/index.htm", "");
    const std::string site = tmp.file("site");
    sw::win::setWindowText(f.editdir, site + "\\");
    std::vector<std::string> openedAt;
    // The chooser captures this by reference, so changing it between two clicks changes what the
    // next call returns.
    std::optional<std::string> answer = site + "\\a";
    f.StartDirDialog.setChooser([&](HWND, const std::string& current) {
        openedAt.push_back(current);
        return answer;
    });
    ::SendMessageA(f.SpeedButton1, BM_CLICK, 0, 0);
    answer.reset(); // cancelled
    ::SendMessageA(f.SpeedButton1, BM_CLICK, 0, 0);
    // The second call opens at the folder chosen in the first, with the closing backslash the
    // field adds: "a" was returned, "a\" is stored. Cancelling then leaves the field unchanged.
    EXPECT_EQ(openedAt, (std::vector<std::string>{site + "\\", site + "\\a\\"}));
    EXPECT_EQ(textOf(f.editdir), site + "\\a\\");

    // Typed: a folder that does not exist shows in the field and the status
    // line, until the field names one that does.
    auto fieldFlagged = [&] {
        // Asks the window for the field's background as the control does before painting. A brush
        // other than the default one means that the field is coloured to flag a missing folder.
        HDC dc = ::GetDC(f.editdir);
        const LRESULT brush = ::SendMessageA(f.hwnd(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                             reinterpret_cast<LPARAM>(f.editdir));
        ::ReleaseDC(f.editdir, dc);
        return brush != 0 && brush != ::DefWindowProcA(f.hwnd(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                                        reinterpret_cast<LPARAM>(f.editdir));
    };
    EXPECT_FALSE(fieldFlagged());
    sw::win::setWindowText(f.editdir, site + "\\b\\");
    EXPECT_EQ(textOf(f.statusLine), " No such folder: " + site + "\\b\\");
    EXPECT_TRUE(fieldFlagged());
    sw::win::setWindowText(f.editdir, site + "\\");
    EXPECT_EQ(textOf(f.statusLine), " ");
    EXPECT_FALSE(fieldFlagged());
}

TEST_F(Win32Window, ClosingSavesTheJobAndTheNextStartLoadsIt)
{
    {
        MainWindow& f = open();
        sw::win::setWindowText(f.editdir, "C:\\site\\");
        sw::win::setWindowText(f.Edit1, "<!--a-->");
        sw::win::setWindowText(f.Edit2, "<!--b-->");
        ::SendMessageA(f.keepLineEnds, BM_SETCHECK, BST_CHECKED, 0);
        f.appendMask("*.txt");
        ::SendMessageA(f.hwnd(), WM_CLOSE, 0, 0);
        // Closing reports through onClosed and hides the window but does not destroy it, so the
        // test does that itself, dialog first, before opening the next one.
        EXPECT_EQ(closed, 1);
        EXPECT_FALSE(::IsWindowVisible(f.hwnd()));
        dialog.reset();
        window.reset();
    }
    MainWindow& g = open();
    EXPECT_EQ(textOf(g.editdir), "C:\\site\\");
    EXPECT_EQ(textOf(g.Edit1), "<!--a-->");
    EXPECT_EQ(textOf(g.Edit2), "<!--b-->");
    EXPECT_EQ(masks(), (std::vector<std::string>{"*.htm?", "*.php", "*.txt"}));
    EXPECT_EQ(::SendMessageA(g.keepLineEnds, BM_GETCHECK, 0, 0), BST_CHECKED);
    // Read straight from the store, so the setting is checked apart from what the second window
    // made of it.
    sw::JobSettings saved;
    sw::LoadJobSettings(saved);
    EXPECT_EQ(saved.lineEnds, sw::LineEnds::Keep);
    EXPECT_TRUE(errors.empty());

    // Unchecked, it is saved so too.
    ::SendMessageA(g.keepLineEnds, BM_SETCHECK, BST_UNCHECKED, 0);
    ::SendMessageA(g.hwnd(), WM_CLOSE, 0, 0);
    // The stored value was Keep until this close, so CrLf shows that clearing the box overwrites
    // the setting.
    sw::LoadJobSettings(saved);
    EXPECT_EQ(saved.lineEnds, sw::LineEnds::CrLf);
}

TEST_F(Win32Window, AFailedSaveKeepsTheWindowOpenWithTheErrorBox)
{
    MainWindow& f = open();
    // Blocked only after the window is open, so that loading at the start works and just the save
    // at closing fails.
    registry.block();
    ::SendMessageA(f.hwnd(), WM_CLOSE, 0, 0);
    // The window must stay, or the user's unsaved settings would be lost with it; onClosed is
    // therefore not called.
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(::IsWindowVisible(f.hwnd()));
    ASSERT_EQ(errors.size(), 1u);
}

} // namespace
