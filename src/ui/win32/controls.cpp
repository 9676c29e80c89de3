/*
 * Provides the window classes and helpers that the Win32 windows are built from: a picture button,
 * a panel, scaling by resolution, fonts, window text and key dispatch. Positions are given at 96
 * dots per inch and pass through scaled() on their way to the screen. A button keeps its state on
 * the window itself, the picture in GWLP_USERDATA and the rest in window properties, so no object
 * has to be allocated or freed for it. registerControlClasses must run before a button or panel is
 * created.
 */
#include "ui/win32/controls.h"

#include <algorithm>
#include <cstring>

namespace sw::win {

namespace {

constexpr const char* kPictureButtonClass = "SplicewrightPictureButton";
constexpr const char* kPanelClass = "SplicewrightPanel";
constexpr const char* kKeyHandlerProperty = "SplicewrightKeys";
constexpr const char* kPressedProperty = "SplicewrightPressed";
constexpr const char* kPictureDpiProperty = "SplicewrightPictureDpi";

// FillRect leaves out the right and bottom edges, so exactly w by h pixels are painted.
void fill(HDC dc, int x, int y, int w, int h, COLORREF colour)
{
    const RECT r{x, y, x + w, y + h};
    HBRUSH brush = ::CreateSolidBrush(colour);
    ::FillRect(dc, &r, brush);
    ::DeleteObject(brush);
}

// The pictures are drawn at 96 dots per inch and scaled to `dpi`, the
// button's; (x, y) is the top left of the picture's box. Both edges of a
// part are scaled, so that parts that meet still meet when drawn smaller.
void drawPicture(HDC dc, Picture picture, int x, int y, UINT dpi, bool enabled)
{
    const COLORREF grey = ::GetSysColor(COLOR_GRAYTEXT);
    auto at = [dpi](int v) { return scaled(v, dpi); };
    auto box = [&](int l, int t, int w, int h, COLORREF c) {
        // At 144 dpi the upright of the plus (left 7, width 3) runs from at(7) = 11 to at(10) =
        // 15, 4 pixels wide; scaling the width alone would give 5 and overshoot the edge.
        fill(dc, x + at(l), y + at(t), at(l + w) - at(l), at(t + h) - at(t), enabled ? c : grey);
    };
    switch (picture) {
    case Picture::about: {
        const COLORREF blue = RGB(0, 0, 128);
        box(2, 0, 3, 2, blue); // the dot
        box(1, 4, 4, 1, blue); // the stem with its serifs
        box(2, 4, 3, 6, blue);
        box(1, 10, 6, 1, blue);
        break;
    }
    case Picture::folder: {
        const POINT shape[] = {{0, 1}, {5, 1}, {7, 3}, {14, 3}, {14, 11}, {0, 11}};
        POINT points[6];
        for (int i = 0; i < 6; ++i)
            points[i] = {x + at(shape[i].x), y + at(shape[i].y)};
        HPEN pen = ::CreatePen(PS_SOLID, std::max(1, at(1)), enabled ? RGB(128, 96, 0) : grey);
        HBRUSH brush = ::CreateSolidBrush(enabled ? RGB(240, 200, 64) : ::GetSysColor(COLOR_BTNFACE));
        // The old pen and brush are selected back before the new ones are deleted, as GDI does not
        // allow deleting an object that is still selected into a DC.
        HGDIOBJ oldPen = ::SelectObject(dc, pen);
        HGDIOBJ oldBrush = ::SelectObject(dc, brush);
        ::Polygon(dc, points, 6);
        ::SelectObject(dc, oldPen);
        ::SelectObject(dc, oldBrush);
        ::DeleteObject(pen);
        ::DeleteObject(brush);
        break;
    }
    case Picture::plus:
        box(7, 1, 3, 10, RGB(0, 128, 0));
        box(3, 5, 11, 3, RGB(0, 128, 0));
        break;
    case Picture::minus:
        box(3, 5, 11, 3, RGB(160, 0, 0));
        break;
    }
}

// The size of each picture's box at 96 dpi, used to centre it. It must cover what drawPicture
// draws: the lower serif of `about` ends at x = 1 + 6 = 7 and y = 10 + 1 = 11.
SIZE pictureSize(Picture picture) { return picture == Picture::about ? SIZE{7, 11} : SIZE{16, 12}; }

// The property's presence is the state; its value only has to be non-null.
bool pressed(HWND hwnd) { return ::GetPropA(hwnd, kPressedProperty) != nullptr; }

void setPressed(HWND hwnd, bool on)
{
    // Without this return every mouse move during a press would repaint the button.
    if (pressed(hwnd) == on)
        return;
    if (on)
        ::SetPropA(hwnd, kPressedProperty, reinterpret_cast<HANDLE>(1));
    else
        ::RemovePropA(hwnd, kPressedProperty);
    ::InvalidateRect(hwnd, nullptr, TRUE);
}

// Reports a click to the parent just as a standard button does. The send is synchronous, so the
// parent's handler has run by the time this returns; callers finish their own work on the button
// first.
void sendClicked(HWND hwnd)
{
    ::SendMessageA(::GetParent(hwnd), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(hwnd), BN_CLICKED),
                   reinterpret_cast<LPARAM>(hwnd));
}

bool cursorInside(HWND hwnd, LPARAM lParam)
{
    RECT r;
    ::GetClientRect(hwnd, &r);
    // The coordinates are signed: with the mouse captured, 5 pixels left of the button arrives as
    // 65531, and the cast to short makes it -5 again.
    const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    return ::PtInRect(&r, p);
}

LRESULT CALLBACK pictureButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        ::SetFocus(hwnd);
        ::SetCapture(hwnd);
        setPressed(hwnd, true);
        return 0;
    case WM_MOUSEMOVE:
        // While the mouse is captured the button follows the cursor: it rises when dragged off and
        // sinks again when dragged back.
        if (::GetCapture() == hwnd)
            setPressed(hwnd, cursorInside(hwnd, lParam));
        return 0;
    case WM_LBUTTONUP:
        if (::GetCapture() == hwnd) {
            // Decided before the next two calls, since setPressed(false) removes the state it
            // reads and ReleaseCapture sends WM_CAPTURECHANGED, which clears it too.
            const bool click = pressed(hwnd) && cursorInside(hwnd, lParam);
            setPressed(hwnd, false);
            ::ReleaseCapture();
            if (click)
                sendClicked(hwnd);
        }
        return 0;
    // Capture taken by another window ends the press without a click. After a normal release the
    // button is already up and this does nothing.
    case WM_CAPTURECHANGED:
        setPressed(hwnd, false);
        return 0;
    case BM_CLICK:
        // Windows keeps mouse input from a disabled window, but a sent message still arrives,
        // hence the check here.
        if (::IsWindowEnabled(hwnd))
            sendClicked(hwnd);
        return 0;
    case WM_KEYUP:
        // Space presses it, as it does a push button.
        if (wParam == VK_SPACE && ::IsWindowEnabled(hwnd))
            sendClicked(hwnd);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_BUTTON;
    // Focus and enabled state change what WM_PAINT draws: the focus rectangle and the grey
    // picture.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
        ::InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd, &ps);
        RECT r;
        ::GetClientRect(hwnd, &r);
        ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
        const bool down = pressed(hwnd);
        ::DrawEdge(dc, &r, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        const auto picture = static_cast<Picture>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        const UINT given = static_cast<UINT>(reinterpret_cast<UINT_PTR>(::GetPropA(hwnd, kPictureDpiProperty)));
        // With no property set, or one of 0, the button uses the resolution of its own window.
        const UINT dpi = given ? given : dpiOf(hwnd);
        const SIZE size = pictureSize(picture);
        // In a client area 24 wide at 96 dpi, a 16 wide picture starts at (24 - 16) / 2 = 4, or at
        // 5 while pressed, so it moves with the sunken edge.
        const int x = (r.right - scaled(size.cx, dpi)) / 2 + (down ? 1 : 0);
        const int y = (r.bottom - scaled(size.cy, dpi)) / 2 + (down ? 1 : 0);
        drawPicture(dc, picture, x, y, dpi, ::IsWindowEnabled(hwnd));
        if (::GetFocus() == hwnd) {
            RECT focus = r;
            ::InflateRect(&focus, -3, -3);
            ::DrawFocusRect(dc, &focus);
        }
        ::EndPaint(hwnd, &ps);
        return 0;
    }
    // Window properties have to be removed before their window is gone.
    case WM_DESTROY:
        ::RemovePropA(hwnd, kPressedProperty);
        ::RemovePropA(hwnd, kPictureDpiProperty);
        break;
    default:
        break;
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

// Passes the messages of its child controls on to its own parent, so a control on a panel reports
// to the window as if it stood there directly.
LRESULT CALLBACK panelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
        // The result must go back too: for the WM_CTLCOLOR messages it is the brush the control
        // paints its background with.
        return ::SendMessageA(::GetParent(hwnd), message, wParam, lParam);
    // Only the edge is drawn here; the class brush has filled the background by then.
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd, &ps);
        RECT r;
        ::GetClientRect(hwnd, &r);
        ::DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
        ::EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return ::DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace

// Converts from 96 dpi to `dpi`, rounding to the nearest pixel: 7 at 120 dpi is 8.75 and becomes
// 9.
int scaled(int pixels, UINT dpi) { return ::MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

UINT dpiOf(HWND window)
{
    // GetDpiForWindow is missing before Windows 10; the screen's then.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Looked up once at run time; linking to the function directly would keep the program from
    // starting where user32.dll lacks it.
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    // A null window, or a result of 0 for a handle that is not valid, falls through to the
    // screen's resolution.
    if (getDpiForWindow && window) {
        if (const UINT dpi = getDpiForWindow(window))
            return dpi;
    }
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

void placeControl(HWND control, const Place& place, UINT dpi)
{
    ::MoveWindow(control, scaled(place.left, dpi), scaled(place.top, dpi), scaled(place.width, dpi),
                 scaled(place.height, dpi), TRUE);
}

// Gives the system's message box font sized for `dpi`. The caller owns the result, except that the
// fallback is a stock object, which needs no deleting.
HFONT createMessageFont(UINT dpi)
{
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (!::SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    // The system gives the font at the primary screen's resolution.
    LOGFONTA font = metrics.lfMessageFont;
    const UINT systemDpi = dpiOf(nullptr);
    // A height of -12 on a 96 dpi system becomes -18 for 144 dpi; the negative sign, which means
    // character height, is kept.
    if (systemDpi != dpi)
        font.lfHeight = ::MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(systemDpi));
    return ::CreateFontIndirectA(&font);
}

// Reaches every descendant, as EnumChildWindows also goes into the children of panels. WM_SETFONT
// hands over no ownership, so the font must live as long as the windows use it.
void setFontOnTree(HWND window, HFONT font)
{
    ::SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    ::EnumChildWindows(
        window,
        [](HWND child, LPARAM f) -> BOOL {
            ::SendMessageA(child, WM_SETFONT, static_cast<WPARAM>(f), TRUE);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(font));
}

std::string windowText(HWND window)
{
    const int length = ::GetWindowTextLengthA(window);
    // One more than the length, for the terminating NUL that GetWindowTextA writes: "abc" needs 4.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int got = ::GetWindowTextA(window, text.data(), length + 1);
    // Cut to the count really copied, as the length asked for first may be larger than the text; a
    // failure gives an empty string.
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

void setWindowText(HWND window, const std::string& text) { ::SetWindowTextA(window, text.c_str()); }

void registerControlClasses()
{
    // The static's initialiser runs only once, so further calls register nothing again.
    static const bool registered = [] {
        WNDCLASSA button{};
        button.lpfnWndProc = pictureButtonProc;
        button.hInstance = ::GetModuleHandleA(nullptr);
        button.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        button.lpszClassName = kPictureButtonClass;
        ::RegisterClassA(&button);
        WNDCLASSA panel{};
        panel.lpfnWndProc = panelProc;
        panel.hInstance = ::GetModuleHandleA(nullptr);
        panel.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        // A system colour stands in for a class brush as its index plus one.
        panel.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        panel.lpszClassName = kPanelClass;
        ::RegisterClassA(&panel);
        return true;
    }();
    (void)registered;
}

// False when the class cannot be registered, for example because this module already has one of
// that name.
bool registerWindowClass(const char* className, WNDPROC windowProc)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.hIcon = ::LoadIconA(wc.hInstance, MAKEINTRESOURCEA(1));
    wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = className;
    return ::RegisterClassA(&wc) != 0;
}

HWND createPictureButton(HWND parent, int id, Picture picture)
{
    // Created without a size, so nothing shows until it is placed. For a child window the menu
    // argument carries the control's id, which sendClicked reads back.
    HWND button = ::CreateWindowExA(0, kPictureButtonClass, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0, parent,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleA(nullptr),
                                    nullptr);
    ::SetWindowLongPtrA(button, GWLP_USERDATA, static_cast<LONG_PTR>(picture));
    return button;
}

void setPictureDpi(HWND button, UINT dpi)
{
    ::SetPropA(button, kPictureDpiProperty, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(dpi)));
    ::InvalidateRect(button, nullptr, TRUE);
}

HWND createPanel(HWND parent, int id)
{
    // WS_EX_CONTROLPARENT lets Tab move into the controls on the panel instead of stopping at the
    // panel.
    return ::CreateWindowExA(WS_EX_CONTROLPARENT, kPanelClass, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleA(nullptr), nullptr);
}

// Keeps the bare pointer on the window: the handler must outlive its use there or be taken off
// with a null. A second handler replaces the first.
void setKeyHandler(HWND topLevel, KeyHandler* handler)
{
    if (handler)
        ::SetPropA(topLevel, kKeyHandlerProperty, reinterpret_cast<HANDLE>(handler));
    else
        ::RemovePropA(topLevel, kKeyHandlerProperty);
}

void processMessage(MSG& msg)
{
    if (msg.message == WM_KEYDOWN && msg.hwnd) {
        // GA_ROOT stops at a window's own top level and does not go on to its owner, so keys typed
        // in an owned dialog do not reach the main window's handler.
        HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
        auto* handler = static_cast<KeyHandler*>(::GetPropA(root, kKeyHandlerProperty));
        // A key the handler takes ends here, before TranslateMessage, so the focused control sees
        // neither the key nor a character made from it.
        if (handler && handler->handleKey(msg))
            return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
}

bool isModalBox(HWND window)
{
    char name[64] = {};
    ::GetClassNameA(window, name, sizeof name);
    // "#32770" is the class Windows gives its own dialogs, message boxes among them. If the name
    // cannot be read it stays empty and does not match it.
    return std::strcmp(name, "#32770") == 0 || std::strcmp(name, kMaskDialogClass) == 0;
}

} // namespace sw::win
