#include "ui/win32/mainwindow.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "core/errors.h"
#include "engine/undo.h"
#include "form/preview.h"
#include "os/paths.h"
#include "ui/win32/maskdialog.h"
#include "ui/win32/messages.h"
#include "ui/win32/previewwindow.h"
#include "ui/win32/runworker.h"

namespace sw::win {

namespace {

// The status line below the controls, and a row for the line-ends box: the
// window is that much taller than the controls alone need.
constexpr int kStatusHeight = 20;
constexpr int kLineEndsRow = 24;
// The whole window with its frame, at 96 dots per inch: 530 + 24 + 20 = 574 high.
constexpr Place kOuter{208, 120, 710, 530 + kLineEndsRow + kStatusHeight};
// Below this the form would be unreadable; a screen that small gets part
// of it off screen instead.
constexpr int kMinZoomPercent = 50;
constexpr UINT_PTR kMemoSubclass = 1;

// kRunMessage and kRunDone are cases of the same switch in onMessage(), so a clash between the
// values would not compile.
constexpr UINT kEndProgram = WM_APP + 10;
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT_PTR kStopRequestTimer = 2;
// Five ticks a second while a run goes; each one shows new lines and then lets the form report its
// progress.
constexpr UINT kTickMs = 200;
constexpr UINT kStopRequestPollMs = 100;

enum ControlId : int {
    idLabel4 = 100,
    idMemo1,
    idLabel5,
    idMemo2,
    idSpeedButton4,
    idButton1,
    idLabel3,
    ideditdir,
    idSpeedButton1,
    idPanel1,
    idLabel1,
    idButton2,
    idLabel2,
    idEdit1,
    idEdit2,
    idLabel6,
    idListBox1,
    idSpeedButton2,
    idSpeedButton3,
    idkeepLineEnds,
    idstatusLine,
    idPreviewButton,
    idundoButton,
};

// Where a control goes: its specified place, and how it takes a share of
// the room a window larger than the form gives (the lists grow, what is
// below them moves down, what is right of the Log moves right).
struct Placed {
    // A pointer to member, so that one constant table serves the class and layOut() reads the
    // window's own handle through it.
    HWND MainWindow::*control;
    Place place;
    // Shares of the spare width. With 100 spare pixels Memo1 grows by 50, Memo2 moves right by 50
    // and grows by 50, and SpeedButton4 moves by the full 100.
    double moveX = 0;
    double growX = 0;
    // Spare height is not divided: moveY shifts a control by the whole of it, and growY adds the
    // whole of it to the control's height.
    bool moveY = false;
    bool growY = false;
    bool label = false;
};

const Placed kPlaced[] = {
    {&MainWindow::Label4, {72, 16, 69, 13}, 0, 0, false, false, true},
    {&MainWindow::Memo1, {72, 32, 289, 329}, 0, 0.5, false, true},
    {&MainWindow::Label5, {376, 16, 21, 13}, 0.5, 0, false, false, true},
    {&MainWindow::Memo2, {376, 32, 305, 329}, 0.5, 0.5, false, true},
    {&MainWindow::SpeedButton4, {656, 8, 23, 17}, 1, 0},
    {&MainWindow::Button1, {8, 144, 49, 129}},
    {&MainWindow::Label3, {8, 368, 67, 13}, 0, 0, true, false, true},
    {&MainWindow::editdir, {8, 384, 369, 21}, 0, 0, true},
    {&MainWindow::SpeedButton1, {376, 384, 23, 22}, 0, 0, true},
    {&MainWindow::Panel1, {8, 416, 369, 73}, 0, 0, true},
    {&MainWindow::Label1, {8, 16, 158, 13}, 0, 0, false, false, true},
    {&MainWindow::Button2, {8, 40, 121, 25}},
    {&MainWindow::Label2, {384, 416, 81, 13}, 0, 0, true, false, true},
    {&MainWindow::Edit1, {384, 432, 121, 21}, 0, 0, true},
    {&MainWindow::Edit2, {384, 464, 121, 21}, 0, 0, true},
    {&MainWindow::Label6, {520, 400, 52, 13}, 0, 0, true, false, true},
    {&MainWindow::ListBox1, {520, 416, 121, 73}, 0, 0, true},
    {&MainWindow::SpeedButton2, {648, 416, 23, 22}, 0, 0, true},
    {&MainWindow::SpeedButton3, {648, 448, 23, 22}, 0, 0, true},
    {&MainWindow::keepLineEnds, {384, 494, 257, 17}, 0, 0, true},
    // In the free room below GO, and under the insert file's panel beside
    // the check box's row: no other control moves for them.
    {&MainWindow::PreviewButton, {8, 280, 49, 25}},
    {&MainWindow::undoButton, {8, 493, 121, 21}, 0, 0, true},
};

// Controls start with no size and get their place from layOut(). For a child window the menu
// argument carries the control's id, which comes back in WM_COMMAND.
HWND child(HWND parent, const char* cls, const char* text, DWORD style, DWORD exStyle, int id)
{
    return ::CreateWindowExA(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleA(nullptr), nullptr);
}

HWND label(HWND parent, const char* text, int id)
{
    // SS_NOPREFIX: a path may hold '&'.
    return child(parent, "STATIC", text, SS_LEFT | SS_NOPREFIX, 0, id);
}

HWND editField(HWND parent, int id)
{
    return child(parent, "EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, id);
}

HWND memo(HWND parent, int id)
{
    // Word-wrapped (no ES_AUTOHSCROLL), read-only: selecting and copying
    // still work.
    HWND m = child(parent, "EDIT", "", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                   WS_EX_CLIENTEDGE, id);
    ::SendMessageA(m, EM_SETLIMITTEXT, 0, 0); // as much as memory allows
    return m;
}

// A label is at least as wide as its place, and as wide as its text where
// its parent has the room. The place is in pixels.
void fitLabel(HWND l, const RECT& place)
{
    const std::string text = windowText(l);
    HDC dc = ::GetDC(l);
    // A fresh DC has the system's default font selected, so the label's own font has to go in
    // before measuring.
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(l, WM_GETFONT, 0, 0)));
    SIZE extent{};
    ::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ::SelectObject(dc, old);
    ::ReleaseDC(l, dc);
    RECT parent;
    ::GetClientRect(::GetParent(l), &parent);
    const int minimum = place.right - place.left;
    // For a place 158 wide at 8 on a panel 369 wide, a text of 500 pixels gets min(500, 361) =
    // 361, and one of 40 keeps the 158.
    const int width = std::max(minimum, std::min<int>(extent.cx, parent.right - place.left));
    ::MoveWindow(l, place.left, place.top, width, place.bottom - place.top, TRUE);
}

void copyToClipboard(HWND owner, const std::string& text)
{
    if (!::OpenClipboard(owner))
        return;
    ::EmptyClipboard();
    // One byte more than the text, for the null that ends CF_TEXT.
    if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
        if (void* bytes = ::GlobalLock(memory)) {
            text.copy(static_cast<char*>(bytes), text.size());
            static_cast<char*>(bytes)[text.size()] = '\0';
            ::GlobalUnlock(memory);
            // Once SetClipboardData succeeds the system owns the memory, and it must not be freed
            // here; after a failure it is still ours.
            if (!::SetClipboardData(CF_TEXT, memory))
                ::GlobalFree(memory);
        } else {
            ::GlobalFree(memory);
        }
    }
    ::CloseClipboard();
}

// The memo's selection, as character offsets.
std::pair<std::size_t, std::size_t> selectionOf(HWND memo)
{
    DWORD start = 0;
    DWORD end = 0;
    ::SendMessageA(memo, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // Both are equal when nothing is selected, and then give the caret's place.
    return {start, end};
}

// The memo's lines (as written, not as wrapped) from the one holding
// `first` to the one holding `last`.
std::vector<std::string> linesBetween(const std::string& text, std::size_t first, std::size_t last)
{
    std::vector<std::string> lines;
    // The search starts before `first`, so that a caret at the very start of a line finds the
    // break in front of it. In "ab\r\ncd" with first 4, the '\n' at 3 is found and the line starts
    // at 4.
    std::size_t start = text.rfind('\n', first == 0 ? 0 : first - 1);
    start = start == std::string::npos || first == 0 ? 0 : start + 1;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::size_t lineEnd = end;
        if (lineEnd > start && text[lineEnd - 1] == '\r')
            --lineEnd;
        lines.push_back(text.substr(start, lineEnd - start));
        // Stops at the line whose end reaches `last`. In "ab\r\ncd" with 1 and 5, the ends are 3
        // and then 6, which gives "ab" and "cd". An empty text gives one empty line.
        if (end >= last || end == text.size())
            break;
        start = end + 1;
    }
    return lines;
}

void addTip(HWND tips, HWND owner, HWND tool, const char* text)
{
    TOOLINFOA info{};
    info.cbSize = sizeof info;
    // TTF_IDISHWND says that uId is the tool's window handle; TTF_SUBCLASS lets the tooltip watch
    // that window's mouse messages itself, so the message loop need not relay them.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = owner;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = const_cast<char*>(text);
    ::SendMessageA(tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info));
}

bool isMemoClass(HWND w)
{
    return (::GetWindowLongPtrA(w, GWL_STYLE) & ES_MULTILINE) != 0;
}

} // namespace

MainWindow::MainWindow(const std::vector<std::string>& args, const std::atomic<bool>* stopRequest)
    : m_form(*this, plat::folderPart), m_ff(std::make_unique<TFindFile>()), m_stopRequest(stopRequest)
{
    m_form.setFileSystem(plat::directoryExists, plat::sameFile);
    registerControlClasses();
    static const bool registered = registerWindowClass(kMainWindowClass, windowProc);
    (void)registered;
    onClosed = [] { ::PostQuitMessage(0); };
    onEndProgram = [] { ::PostQuitMessage(0); };
    openPath = [this](const std::string& path) {
        ::ShellExecuteA(m_hwnd, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };

    m_dpi = dpiOf(nullptr);
    m_hwnd = ::CreateWindowExA(WS_EX_CONTROLPARENT, kMainWindowClass, "Splicewright", WS_OVERLAPPEDWINDOW,
                               kOuter.left, kOuter.top, scaled(kOuter.width, m_dpi), scaled(kOuter.height, m_dpi),
                               nullptr, nullptr, ::GetModuleHandleA(nullptr), this);
    if (!m_hwnd)
        throw AppError("The main window could not be created");
    m_dpi = dpiOf(m_hwnd);
    RECT outer;
    RECT client;
    ::GetWindowRect(m_hwnd, &outer);
    ::GetClientRect(m_hwnd, &client);
    m_frame = {(outer.right - outer.left) - client.right, (outer.bottom - outer.top) - client.bottom};
    createControls();
    placeOnScreen();
    m_worker = std::make_unique<RunWorker>(m_hwnd, Memo1, Memo2);
    previewWindow = std::make_unique<PreviewWindow>(m_hwnd);
    setKeyHandler(m_hwnd, this);

    m_ff->SetFileAttr(TFileAttr{TFileAttrKind::ffaAnyFile});
    m_ff->SetInSubFolders(true);

    if (m_stopRequest)
        ::SetTimer(m_hwnd, kStopRequestTimer, kStopRequestPollMs, nullptr);

    guarded([&] { m_form.FormCreate(args); });
}

MainWindow::~MainWindow()
{
    // The run's thread posts to the window: it ends first.
    m_worker.reset();
    previewWindow.reset(); // before the window that owns it
    if (m_hwnd) {
        setKeyHandler(m_hwnd, nullptr);
        ::SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(m_hwnd);
    }
    if (m_font)
        ::DeleteObject(m_font);
    if (m_hintBrush)
        ::DeleteObject(m_hintBrush);
}

void MainWindow::show(int how)
{
    ::ShowWindow(m_hwnd, how);
    ::UpdateWindow(m_hwnd);
    ::SetFocus(m_lastFocus ? m_lastFocus : Button1);
}

void MainWindow::createControls()
{
    HWND w = m_hwnd;
    Label4 = label(w, "Files changed:", idLabel4);
    Memo1 = memo(w, idMemo1);
    Label5 = label(w, "Log:", idLabel5);
    Memo2 = memo(w, idMemo2);
    SpeedButton4 = createPictureButton(w, idSpeedButton4, Picture::about);
    Button1 = child(w, "BUTTON", "GO", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, idButton1);
    Label3 = label(w, "Start Directory", idLabel3);
    editdir = editField(w, ideditdir);
    SpeedButton1 = createPictureButton(w, idSpeedButton1, Picture::folder);
    Panel1 = createPanel(w, idPanel1);
    Label1 = label(Panel1, "", idLabel1);
    Button2 = child(Panel1, "BUTTON", "Change Insert File", WS_TABSTOP | BS_PUSHBUTTON, 0, idButton2);
    Label2 = label(w, "Start, end marker", idLabel2);
    Edit1 = editField(w, idEdit1);
    Edit2 = editField(w, idEdit2);
    Label6 = label(w, "File masks:", idLabel6);
    ListBox1 = child(w, "LISTBOX", "", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, WS_EX_CLIENTEDGE,
                     idListBox1);
    SpeedButton2 = createPictureButton(w, idSpeedButton2, Picture::plus);
    SpeedButton3 = createPictureButton(w, idSpeedButton3, Picture::minus);
    keepLineEnds = child(w, "BUTTON", "Keep each file's line ends", WS_TABSTOP | BS_AUTOCHECKBOX, 0, idkeepLineEnds);
    PreviewButton = child(w, "BUTTON", "Preview", WS_TABSTOP | BS_PUSHBUTTON, 0, idPreviewButton);
    undoButton = child(w, "BUTTON", "Undo last run", WS_TABSTOP | BS_PUSHBUTTON, 0, idundoButton);
    statusLine = child(w, "STATIC", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_SUNKEN | SS_CENTERIMAGE, 0, idstatusLine);

    toolTips = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr,
                                 ::GetModuleHandleA(nullptr), nullptr);
    addTip(toolTips, m_hwnd, SpeedButton2, "Add file mask");
    addTip(toolTips, m_hwnd, SpeedButton3, "Delete file mask");
    addTip(toolTips, m_hwnd, PreviewButton, "Show what GO would change, without writing");
    for (HWND list : {Memo1, Memo2})
        ::SetWindowSubclass(list, memoProc, kMemoSubclass, reinterpret_cast<DWORD_PTR>(this));
    m_lastFocus = Button1;
}

// The client area the form needs, brought back to 96 dots per inch. A frame of 16 by 39 at 96
// leaves 694 by 535, and one of 32 by 78 at 192 leaves the same.
SIZE MainWindow::formClient96() const
{
    // The window's frame does not shrink with the form: only the client
    // area's part of the specified size is scaled.
    return {kOuter.width - ::MulDiv(m_frame.cx, USER_DEFAULT_SCREEN_DPI, static_cast<int>(m_dpi)),
            kOuter.height - ::MulDiv(m_frame.cy, USER_DEFAULT_SCREEN_DPI, static_cast<int>(m_dpi))};
}

UINT MainWindow::fittingDpi() const
{
    const SIZE form = formClient96();
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (form.cx <= 0 || form.cy <= 0 ||
        !::GetMonitorInfoA(::MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
        return m_dpi;
    const RECT& work = monitor.rcWork;
    // Rounded down: MulDiv's rounding to the nearest could give a window a
    // few pixels taller or wider than the work area.
    const int byWidth = (work.right - work.left - m_frame.cx) * USER_DEFAULT_SCREEN_DPI / form.cx;
    const int byHeight = (work.bottom - work.top - m_frame.cy) * USER_DEFAULT_SCREEN_DPI / form.cy;
    const int least = ::MulDiv(static_cast<int>(m_dpi), kMinZoomPercent, 100);
    return static_cast<UINT>(std::max(least, std::min({static_cast<int>(m_dpi), byWidth, byHeight})));
}

void MainWindow::placeOnScreen()
{
    const UINT dpi = fittingDpi();
    // A move or a new resolution can lead to the same drawing size, and the font is then left
    // alone. The test for a missing font covers the first call.
    if (dpi != m_formDpi || !m_font) {
        m_formDpi = dpi;
        if (m_font)
            ::DeleteObject(m_font);
        m_font = createMessageFont(dpi);
        setFontOnTree(m_hwnd, m_font);
    }
    const SIZE form = formClient96();
    const int width = scaled(form.cx, m_formDpi) + m_frame.cx;
    const int height = scaled(form.cy, m_formDpi) + m_frame.cy;
    RECT outer;
    ::GetWindowRect(m_hwnd, &outer);
    // The title bar stays on the screen: the window is moved into the work
    // area, its top left corner first.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    int left = outer.left;
    int top = outer.top;
    if (::GetMonitorInfoA(::MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& work = monitor.rcWork;
        // The max is applied last, so the left edge wins when the window is wider than the work
        // area: for an area from 0 to 1000 and a width of 1200, the min gives -200 and the max
        // puts it back to 0.
        left = std::max<int>(work.left, std::min<int>(left, work.right - width));
        top = std::max<int>(work.top, std::min<int>(top, work.bottom - height));
    }
    ::SetWindowPos(m_hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // Called directly, because SetWindowPos sends no WM_SIZE when the size stays the same, while
    // the font or the drawing size may have changed.
    layOut();
}

void MainWindow::layOut()
{
    const UINT dpi = m_formDpi;
    RECT client;
    ::GetClientRect(m_hwnd, &client);
    const SIZE form = formClient96();
    const int extraX = std::max(0, static_cast<int>(client.right) - scaled(form.cx, dpi));
    const int extraY = std::max(0, static_cast<int>(client.bottom) - scaled(form.cy, dpi));
    for (const Placed& p : kPlaced) {
        Place place = p.place;
        // The start directory's field reaches one pixel under the folder
        // button; drawn smaller than the window's resolution, that pixel
        // would cover part of the button.
        if (p.control == &MainWindow::editdir && (dpi < m_dpi || dpi < USER_DEFAULT_SCREEN_DPI))
            --place.width;
        // Both edges are scaled, so that controls that do not overlap at
        // their specified places do not overlap when drawn smaller.
        RECT r;
        r.left = scaled(place.left, dpi) + static_cast<int>(p.moveX * extraX);
        r.right = scaled(place.left + place.width, dpi) + static_cast<int>((p.moveX + p.growX) * extraX);
        r.top = scaled(place.top, dpi) + (p.moveY ? extraY : 0);
        r.bottom = scaled(place.top + place.height, dpi) + (p.moveY || p.growY ? extraY : 0);
        HWND control = this->*p.control;
        if (p.label)
            fitLabel(control, r);
        else
            ::MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    ::SendMessageA(ListBox1, LB_SETITEMHEIGHT, 0, scaled(13, dpi));
    for (HWND button : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4})
        setPictureDpi(button, dpi);
    const int status = scaled(kStatusHeight, dpi);
    ::MoveWindow(statusLine, 0, client.bottom - status, client.right, status, TRUE);
}

LRESULT CALLBACK MainWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The object's pointer arrives with this message. m_hwnd is set here because onMessage() needs
    // it for the messages that come before CreateWindowExA returns.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        self->m_hwnd = hwnd;
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // No object yet, as for the WM_GETMINMAXINFO that comes before WM_NCCREATE, or no longer one,
    // after the destructor has cleared the pointer.
    if (!self)
        return ::DefWindowProcA(hwnd, message, wParam, lParam);
    return self->onMessage(message, wParam, lParam);
}

LRESULT MainWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_CLOSE:
        onClose();
        return 0;
    case WM_SIZE:
        // Sizes also arrive while the window is being created, before there are controls to place.
        // A minimized window has no client area worth laying out.
        if (statusLine && wParam != SIZE_MINIMIZED)
            layOut();
        return 0;
    case WM_GETMINMAXINFO:
        // The form's size is the least: smaller, controls would be cut.
        if (statusLine) {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            const SIZE form = formClient96();
            limits->ptMinTrackSize.x = scaled(form.cx, m_formDpi) + m_frame.cx;
            limits->ptMinTrackSize.y = scaled(form.cy, m_formDpi) + m_frame.cy;
        }
        return 0;
    case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        // Both the old and the new resolution are needed, so the frame is converted before m_dpi
        // changes: from 96 to 144, a frame of 16 becomes 24.
        m_frame.cx = ::MulDiv(m_frame.cx, HIWORD(wParam), static_cast<int>(m_dpi));
        m_frame.cy = ::MulDiv(m_frame.cy, HIWORD(wParam), static_cast<int>(m_dpi));
        m_dpi = HIWORD(wParam);
        ::SetWindowPos(m_hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // Follows the move, since fittingDpi() asks for the monitor the window is on by then.
        placeOnScreen();
        return 0;
    }
    case WM_ACTIVATE:
        // The focus comes back to the control that had it.
        if (LOWORD(wParam) == WA_INACTIVE) {
            // IsChild() also accepts the controls on the panel, but not the window itself, so
            // m_lastFocus stays a control.
            HWND focus = ::GetFocus();
            if (focus && ::IsChild(m_hwnd, focus))
                m_lastFocus = focus;
        } else if (m_lastFocus && ::IsWindowEnabled(m_lastFocus)) {
            ::SetFocus(m_lastFocus);
            // The default handling would give the focus to the window itself and undo the line
            // above.
            return 0;
        }
        break;
    case WM_CTLCOLOREDIT:
        // The start directory's field shows that its folder does not exist.
        if (reinterpret_cast<HWND>(lParam) == editdir && !m_form.startDirHint().empty()) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, RGB(0xb0, 0, 0));
            ::SetBkColor(dc, RGB(0xff, 0xf0, 0xf0));
            // Made on first use and kept, because the field still paints with it after this
            // message is answered. The destructor deletes it.
            if (!m_hintBrush)
                m_hintBrush = ::CreateSolidBrush(RGB(0xff, 0xf0, 0xf0));
            return reinterpret_cast<LRESULT>(m_hintBrush);
        }
        break;
    // A read-only edit control asks for its colours with this message and not with
    // WM_CTLCOLOREDIT.
    case WM_CTLCOLORSTATIC: {
        // The read-only memos keep the white of a field.
        HWND control = reinterpret_cast<HWND>(lParam);
        if (control == Memo1 || control == Memo2) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
            ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
            // The system owns this brush, so it is not kept or deleted here.
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
        }
        break;
    }
    case WM_TIMER:
        if (wParam == kTickTimer) {
            m_worker->flush();
            m_form.runProgressed();
        } else if (wParam == kStopRequestTimer) {
            watchStopRequest();
        }
        return 0;
    case kRunMessage:
        m_worker->showWaitingMessages();
        return 0;
    case kRunDone: {
        // The worker is finished and the timer stopped before the form hears that the run is over.
        // If the timer were killed after runOver(), a run started from there would lose its ticks.
        m_worker->finish();
        ::KillTimer(m_hwnd, kTickTimer);
        std::exception_ptr error = m_worker->takeError();
        guarded([&] { m_form.runOver(error); });
        return 0;
    }
    case kEndProgram:
        if (onEndProgram)
            onEndProgram();
        return 0;
    case WM_ENDSESSION:
        // Logging off ends the program without saving; the page in hand is
        // finished first.
        if (wParam) {
            m_worker->requestStop();
            m_worker.reset();
            // An idle worker takes the old one's place, because the other methods use m_worker
            // without a test for null.
            m_worker = std::make_unique<RunWorker>(m_hwnd, Memo1, Memo2);
        }
        return 0;
    default:
        break;
    }
    return ::DefWindowProcA(m_hwnd, message, wParam, lParam);
}

template <class Handler>
bool MainWindow::handle(Handler&& handler)
{
    // The form's values are brought up to date before its handler runs, so the handler works with
    // what the controls show. The result is that of guarded(), and onClose() takes false as a
    // reason to stay open.
    return guarded([&] {
        readControls(m_form);
        handler();
    });
}

void MainWindow::onCommand(int id, int code)
{
    if (id == ideditdir && code == EN_CHANGE) {
        if (!m_drawing)
            handle([this] { m_form.editdirChanged(); });
        return;
    }
    if (code != BN_CLICKED)
        return;
    switch (id) {
    case idButton1:
        handle([this] { m_form.Button1Click(); });
        break;
    case idButton2:
        handle([this] { m_form.Button2Click(); });
        break;
    case idSpeedButton1:
        handle([this] { m_form.SpeedButton1Click(); });
        break;
    case idSpeedButton2:
        handle([this] { m_form.SpeedButton2Click(); });
        break;
    case idSpeedButton3:
        handle([this] { m_form.SpeedButton3Click(); });
        break;
    case idSpeedButton4:
        handle([this] { m_form.SpeedButton4Click(); });
        break;
    case idPreviewButton:
        handle([this] { m_form.PreviewClick(); });
        break;
    case idundoButton:
        handle([this] { m_form.UndoClick(); });
        break;
    default:
        break;
    }
}

void MainWindow::onClose()
{
    bool close = false;
    if (!handle([&] { close = m_form.closeQuery(); }) || !close)
        return;
    ::ShowWindow(m_hwnd, SW_HIDE);
    ::ShowWindow(previewWindow->hwnd(), SW_HIDE); // it goes with the window
    // Closed: a stop from outside has nothing more to end.
    ::KillTimer(m_hwnd, kStopRequestTimer);
    if (onClosed)
        onClosed();
}

void MainWindow::watchStopRequest()
{
    if (!m_stopRequest->load())
        return;
    // A box's own message loop would keep the window from closing: answer
    // it first, and close on a later look.
    closeModalBoxes();
    // A disabled window means that a box is still up; the next look, 100 ms later, tries again.
    if (!::IsWindowEnabled(m_hwnd))
        return;
    // The form is asked once, on the first look that finds the window free. If that closes the
    // window, onClose() kills the timer; otherwise later looks end the program as soon as no run
    // goes.
    if (!m_stopCloseAsked) {
        m_stopCloseAsked = true;
        handle([this] { m_form.stopRequested(); });
        return;
    }
    // The close was refused (saving failed): the program ends all the same.
    if (!running() && onClosed) {
        ::KillTimer(m_hwnd, kStopRequestTimer);
        onClosed();
    }
}

bool MainWindow::handleKey(const MSG& msg)
{
    HWND focus = ::GetFocus();
    switch (msg.wParam) {
    case VK_TAB: {
        // The tab order is the window's own, not the order of creation.
        // The controls that took no focus before come after the ones that
        // did.
        const HWND order[] = {Button1,      Edit1,        Memo1,        Memo2,         Edit2,
                              editdir,      ListBox1,     Button2,      SpeedButton1,  SpeedButton2,
                              SpeedButton3, SpeedButton4, keepLineEnds, PreviewButton, undoButton};
        constexpr int count = static_cast<int>(std::size(order));
        const int step = (::GetKeyState(VK_SHIFT) & 0x8000) ? count - 1 : 1;
        int at = 0;
        while (at < count && order[at] != focus)
            ++at;
        if (at == count)
            at = step == 1 ? count - 1 : 0;
        for (int i = 0; i < count; ++i) {
            at = (at + step) % count;
            if (::IsWindowEnabled(order[at]) && ::IsWindowVisible(order[at])) {
                ::SetFocus(order[at]);
                if (order[at] == Edit1 || order[at] == Edit2 || order[at] == editdir)
                    ::SendMessageA(order[at], EM_SETSEL, 0, -1);
                break;
            }
        }
        return true;
    }
    case VK_ESCAPE:
        return true;
    case VK_DELETE:
    case VK_INSERT:
    case VK_ADD:
    case VK_OEM_PLUS: {
        // The mask list's own keys: Delete removes the selected mask,
        // Insert or + adds one.
        if (focus != ListBox1 || m_form.jobLocked())
            return false;
        if (msg.wParam == VK_OEM_PLUS && !(::GetKeyState(VK_SHIFT) & 0x8000))
            return false; // '=' on most keyboards
        ::SendMessageA(msg.wParam == VK_DELETE ? SpeedButton3 : SpeedButton2, BM_CLICK, 0, 0);
        return true;
    }
    case VK_RETURN:
        // In a list Enter opens the page on the caret's line.
        if (focus == Memo1 || focus == Memo2) {
            openPathAtCaret(focus);
            return true;
        }
        // During a run Enter starts nothing, and it does not stop the run
        // either: that takes the button itself.
        if (m_form.jobLocked())
            return true;
        if (focus && isMemoClass(focus))
            return true;
        // GO is the default button, except on the other buttons, which
        // Enter presses instead.
        for (HWND button :
             {Button2, SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4, PreviewButton, undoButton}) {
            if (focus == button) {
                ::SendMessageA(button, BM_CLICK, 0, 0);
                return true;
            }
        }
        ::SendMessageA(Button1, BM_CLICK, 0, 0);
        return true;
    default:
        return false;
    }
}

// The dialog and its form are set together, since the main form works with the one and
// showMaskDialog() shows the other. The dialog stays the caller's; null takes both away.
void MainWindow::setMaskDialog(MaskDialog* dialog)
{
    m_maskDialog = dialog;
    m_form.setMaskForm(dialog ? &dialog->form() : nullptr);
}

void MainWindow::readControls(MainFormValues& values) const
{
    values.editdir = windowText(editdir);
    values.keepLineEnds = ::SendMessageA(keepLineEnds, BM_GETCHECK, 0, 0) == BST_CHECKED;
    values.Edit1 = windowText(Edit1);
    values.Edit2 = windowText(Edit2);
    std::vector<std::string>& items = values.ListBox1.Items;
    items.clear();
    const int count = static_cast<int>(::SendMessageA(ListBox1, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const LRESULT length = ::SendMessageA(ListBox1, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        // One byte more for the null that LB_GETTEXT writes. LB_ERR is -1, which the max turns
        // into 0, so an item that cannot be read becomes an empty string.
        std::string item(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
        const LRESULT got = ::SendMessageA(ListBox1, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
        items.push_back(std::move(item));
    }
    const LRESULT selected = ::SendMessageA(ListBox1, LB_GETCURSEL, 0, 0);
    // An index of -1 stands for no selection, and drawList() gives it back to the list in the same
    // form.
    values.ListBox1.ItemIndex = selected == LB_ERR ? -1 : static_cast<int>(selected);
}

void MainWindow::appendMask(const std::string& mask)
{
    // The fields and the list are read first, so that the mask is added to what the window shows
    // at this moment.
    readControls(m_form);
    m_form.appendMask(mask);
}

void MainWindow::controlsChanged(const FormChanges& what)
{
    m_drawing = true;
    if (what.editdir)
        setWindowText(editdir, m_form.editdir);
    m_drawing = false;
    if (what.Label1) {
        setWindowText(Label1, m_form.Label1);
        layOut();
    }
    if (what.Edit1)
        setWindowText(Edit1, m_form.Edit1);
    if (what.Edit2)
        setWindowText(Edit2, m_form.Edit2);
    if (what.ListBox1)
        drawList();
    if (what.keepLineEnds)
        ::SendMessageA(keepLineEnds, BM_SETCHECK, m_form.keepLineEnds ? BST_CHECKED : BST_UNCHECKED, 0);
    if (what.startDirHint) {
        ::InvalidateRect(editdir, nullptr, TRUE);
        showStatus();
    }
    if (what.preview)
        showPreview();
    if (what.runState) {
        setWindowText(Button1, m_form.Button1Caption());
        const bool enabled = !m_form.jobLocked();
        HWND focus = ::GetFocus();
        auto enable = [&](HWND w, bool on) {
            if (!on && w == focus)
                ::SetFocus(Button1); // a disabled control would leave the window without focus
            ::EnableWindow(w, on);
        };
        for (HWND w : {editdir, Edit1, Edit2, ListBox1, SpeedButton1, SpeedButton2, SpeedButton3, Button2, keepLineEnds,
                       undoButton})
            enable(w, enabled);
        enable(PreviewButton, !m_form.running());
        showStatus();
    }
}

void MainWindow::showStatus()
{
    // The hint about the start directory stands in for the last run's
    // summary until the field is put right.
    const std::string& hint = m_form.startDirHint();
    setWindowText(statusLine, " " + (!hint.empty() && !m_form.running() ? hint : m_form.statusText()));
}

// Refills the list with redrawing off, so that it is not seen empty in between. The scroll
// position is restored before the selection, which then scrolls again just when the selected mask
// is out of view; an index of -1 clears the selection.
void MainWindow::drawList()
{
    // The list keeps its scroll position when a mask is added or deleted.
    const LRESULT top = ::SendMessageA(ListBox1, LB_GETTOPINDEX, 0, 0);
    ::SendMessageA(ListBox1, WM_SETREDRAW, FALSE, 0);
    ::SendMessageA(ListBox1, LB_RESETCONTENT, 0, 0);
    for (const std::string& item : m_form.ListBox1.Items)
        ::SendMessageA(ListBox1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    ::SendMessageA(ListBox1, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
    ::SendMessageA(ListBox1, LB_SETCURSEL, static_cast<WPARAM>(m_form.ListBox1.ItemIndex), 0);
    ::SendMessageA(ListBox1, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(ListBox1, nullptr, TRUE);
}

RunSummary MainWindow::summary() const { return m_worker->soFar(); }

const JobSettings& MainWindow::runJob() const { return m_worker->job(); }

void MainWindow::setRunHook(std::function<void(const RunSummary&)> hook) { m_worker->setProgressHook(std::move(hook)); }

void MainWindow::showMessage(const std::string& text) { ShowMessage(text); }

void MainWindow::showError(std::exception_ptr error)
{
    // Rethrown inside guarded(), so that an error carried over from a run is treated like one
    // thrown by a handler. `error` must not be null, as rethrow_exception requires.
    guarded([&] { std::rethrow_exception(error); });
}

std::optional<std::string> MainWindow::chooseInsertFile()
{
    if (!OpenDialog2.Execute(m_hwnd))
        return std::nullopt;
    return OpenDialog2.FileName();
}

std::optional<std::string> MainWindow::chooseStartFolder(const std::string& current)
{
    return StartDirDialog.Execute(m_hwnd, current);
}

bool MainWindow::confirm(const std::string& question) { return askYesNo(question); }

LRESULT CALLBACK MainWindow::memoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self)
{
    if (message == WM_KEYDOWN || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP ||
        message == WM_MOUSEMOVE || message == EM_SETSEL) {
        // The line the caret is on in Files changed is the page whose diff shows.
        const LRESULT result = ::DefSubclassProc(memo, message, wParam, lParam);
        reinterpret_cast<MainWindow*>(self)->followCaret(memo);
        return result;
    }
    if (message == WM_LBUTTONDBLCLK) {
        // The word under the mouse is still selected; then its line opens.
        const LRESULT result = ::DefSubclassProc(memo, message, wParam, lParam);
        reinterpret_cast<MainWindow*>(self)->openPathAtCaret(memo);
        return result;
    }
    if (message == WM_CONTEXTMENU) {
        // Our menu instead of the edit control's own.
        reinterpret_cast<MainWindow*>(self)->showListMenu(memo, lParam);
        return 0;
    }
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(memo, memoProc, kMemoSubclass);
    return ::DefSubclassProc(memo, message, wParam, lParam);
}

std::optional<std::string> MainWindow::pathAtCaret(HWND memo) const
{
    // With a selection, its start counts as the caret, so the first selected line decides.
    const std::size_t at = selectionOf(memo).first;
    const std::vector<std::string> lines = linesBetween(windowText(memo), at, at);
    return lines.empty() ? std::nullopt : m_form.pathOfLine(lines.front());
}

void MainWindow::followCaret(HWND memo)
{
    if (memo != Memo1 || !m_form.preview())
        return;
    // Most of these messages leave the caret where it was: only a move
    // reads the list's text.
    const std::size_t at = selectionOf(memo).first;
    if (at == m_previewCaret)
        return;
    m_previewCaret = at;
    if (const std::optional<std::string> path = pathAtCaret(memo))
        previewWindow->selectPage(*path);
}

void MainWindow::openPathAtCaret(HWND memo)
{
    if (const std::optional<std::string> path = pathAtCaret(memo); path && openPath)
        openPath(*path);
}

std::vector<MainWindow::MenuItem> MainWindow::listMenu(HWND memo)
{
    // The caret's line is the one the menu is about; a click in the memo
    // has put the caret there.
    const std::optional<std::string> path = pathAtCaret(memo);
    const auto [first, last] = selectionOf(memo);
    std::vector<std::string> paths;
    // A selection can cover several lines, and those that hold no path are left out of the copy.
    // Without a selection the caret's line alone counts.
    if (first != last) {
        for (const std::string& line : linesBetween(windowText(memo), first, last)) {
            if (const std::optional<std::string> p = m_form.pathOfLine(line))
                paths.push_back(*p);
        }
    } else if (path) {
        paths.push_back(*path);
    }
    auto open = [this](const std::string& p) {
        if (openPath)
            openPath(p);
    };
    std::vector<MenuItem> items;
    // The path is captured by value, because the action runs after this method has returned. It
    // may be dereferenced because the item is greyed out, and so cannot be chosen, when there is
    // no path.
    items.push_back({"Open", path.has_value(), [open, path] { open(*path); }});
    items.push_back({"Open Containing Folder", path.has_value(), [this, open, path] { open(m_form.folderOf(*path)); }});
    // A line break follows each path, the last or single one included.
    items.push_back({paths.size() > 1 ? "Copy Paths" : "Copy Path", !paths.empty(), [this, paths] {
                         std::string text;
                         for (const std::string& p : paths)
                             text += p + "\r\n";
                         copyToClipboard(m_hwnd, text);
                     }});
    // showListMenu() takes the null text as the mark of a separator, and it tests `run` before
    // calling it.
    items.push_back({nullptr, false, {}}); // a separator
    items.push_back({"Copy", first != last, [memo] { ::SendMessageA(memo, WM_COPY, 0, 0); }});
    items.push_back({"Select All", true, [memo] { ::SendMessageA(memo, EM_SETSEL, 0, -1); }});
    return items;
}

void MainWindow::showListMenu(HWND memo, LPARAM at)
{
    const std::vector<MenuItem> items = listMenu(memo);
    HMENU menu = ::CreatePopupMenu();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An item's id is its index plus 1, because TrackPopupMenu returns 0 when nothing is
        // chosen: Open is 1 and Select All, at index 5, is 6.
        if (!items[i].text)
            ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        else
            ::AppendMenuA(menu, MF_STRING | (items[i].enabled ? MF_ENABLED : MF_GRAYED), i + 1, items[i].text);
    }
    // Screen coordinates are negative on a monitor left of or above the primary one, so the sign
    // has to be kept.
    POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    if (at == -1) { // from the keyboard: at the caret
        ::GetCaretPos(&point);
        ::ClientToScreen(memo, &point);
    }
    // TPM_RETURNCMD hands the choice back here instead of sending WM_COMMAND, so these ids do not
    // meet the control ids in onCommand().
    const int chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y, 0, m_hwnd, nullptr);
    ::DestroyMenu(menu);
    if (chosen > 0 && static_cast<std::size_t>(chosen) <= items.size() && items[chosen - 1].run)
        guarded([&] { items[chosen - 1].run(); });
}

void MainWindow::showMaskDialog()
{
    if (m_maskDialog)
        m_maskDialog->showModal();
}

void MainWindow::startRun(const JobSettings& job)
{
    m_worker->start(job, *m_ff, m_form.runConfirmFilesAbove(), m_form.runPlan());
    ::SetTimer(m_hwnd, kTickTimer, kTickMs, nullptr);
}

void MainWindow::startPreview(const JobSettings& job, JobPreview& preview)
{
    m_worker->start(job, *m_ff, std::nullopt, nullptr, &preview);
    ::SetTimer(m_hwnd, kTickTimer, kTickMs, nullptr);
}

std::optional<std::uint64_t> MainWindow::pagesToUndo(const std::string& startDir)
{
    if (const std::optional<std::size_t> pages = PagesToUndo(plat::stateFolder(), startDir))
        return *pages;
    return std::nullopt;
}

void MainWindow::startUndo(const std::string& startDir)
{
    m_worker->startUndo(startDir);
    ::SetTimer(m_hwnd, kTickTimer, kTickMs, nullptr);
}

void MainWindow::showPreview()
{
    const JobPreview* preview = m_form.preview();
    m_previewCaret = static_cast<std::size_t>(-1);
    HWND view = previewWindow->hwnd();
    previewWindow->showPreview(preview, preview ? preview->job().startDir : std::string());
    // It comes up beside this window when a preview is over, and then stays
    // where the user put it; it does not take the keyboard from here.
    if (!preview || ::IsWindowVisible(view))
        return;
    RECT main;
    RECT own;
    ::GetWindowRect(m_hwnd, &main);
    ::GetWindowRect(view, &own);
    int width = own.right - own.left;
    int height = own.bottom - own.top;
    int left = main.right + scaled(8, m_dpi);
    int top = main.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoA(::MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
        // On a small screen it is made smaller, so that none of it, the
        // bottom of its diff included, lies off the screen.
        const RECT& work = monitor.rcWork;
        width = std::min<int>(width, work.right - work.left);
        height = std::min<int>(height, work.bottom - work.top);
        if (left + width > work.right)
            left = std::max<int>(work.left, work.right - width);
        top = std::max<int>(work.top, std::min<int>(top, work.bottom - height));
    }
    ::SetWindowPos(view, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(view, SW_SHOWNA);
}

void MainWindow::requestStop() { m_worker->requestStop(); }

MainFormHost::RunProgress MainWindow::runProgress() const { return {m_worker->soFar(), m_worker->elapsedMs()}; }

void MainWindow::runEnded() {}

void MainWindow::endProgram()
{
    // Posted, so that the loop shows the window once and then ends; the
    // window is not closed, so nothing is saved.
    ::PostMessageA(m_hwnd, kEndProgram, 0, 0);
}

// Takes the same way as the title bar's close button, so closeQuery() is asked here too. It is
// sent, not posted: onClose() has run by the time this returns.
void MainWindow::closeWindow() { ::SendMessageA(m_hwnd, WM_CLOSE, 0, 0); }

} // namespace sw::win
