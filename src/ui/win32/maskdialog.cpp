/*
 * Runs a small dialog on raw Win32 calls with a message loop of its own. The constructor builds
 * the window hidden; showModal fills the field from the form, disables the owner and handles
 * messages until m_shown turns false. OK, Esc and the close box all end that loop through hide,
 * but only OK copies the field back into the form, so a cancelled edit is dropped. The window
 * procedure finds its object in the window's user data, set at creation and cleared before
 * destruction.
 */
#include "ui/win32/maskdialog.h"

#include "core/errors.h"
#include "ui/win32/mainwindow.h"
#include "ui/win32/messages.h"

namespace sw::win {

namespace {

constexpr Place kOuter{681, 413, 160, 138};
constexpr int idEdtfmask = 100;
constexpr int idButton1 = 101;

} // namespace

MaskDialog::MaskDialog(MainWindow& mainWindow) : m_mainWindow(mainWindow), m_form(mainWindow.form())
{
    // A function-local static, so the class is registered once however many dialogs are built.
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = windowProc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kMaskDialogClass;
        return ::RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    // The window has no handle to ask yet, so its outer size is scaled by this value; the controls
    // and the font use the window's own.
    const UINT systemDpi = dpiOf(nullptr);
    m_hwnd = ::CreateWindowExA(WS_EX_CONTROLPARENT, kMaskDialogClass, "", WS_OVERLAPPEDWINDOW, kOuter.left,
                               kOuter.top, scaled(kOuter.width, systemDpi), scaled(kOuter.height, systemDpi),
                               mainWindow.hwnd(), nullptr, ::GetModuleHandleA(nullptr), this);
    if (!m_hwnd)
        throw AppError("The add-mask dialog could not be created");
    const UINT dpi = dpiOf(m_hwnd);
    // Created with no size, which placeControl then sets; for a child window the menu argument
    // carries the control's id.
    edtfmask = ::CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0,
                                 0, 0, 0, m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(idEdtfmask)),
                                 ::GetModuleHandleA(nullptr), nullptr);
    Button1 = ::CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0,
                                m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(idButton1)),
                                ::GetModuleHandleA(nullptr), nullptr);
    placeControl(edtfmask, {16, 16, 121, 21}, dpi);
    placeControl(Button1, {40, 64, 75, 25}, dpi);
    m_font = createMessageFont(dpi);
    setFontOnTree(m_hwnd, m_font);
    setKeyHandler(m_hwnd, this);
}

MaskDialog::~MaskDialog()
{
    // Handler and user data go first, so messages sent during DestroyWindow no longer reach this
    // object; the font goes last, after the controls that use it.
    setKeyHandler(m_hwnd, nullptr);
    ::SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(m_hwnd);
    ::DeleteObject(m_font);
}

void MaskDialog::showModal()
{
    setWindowText(edtfmask, m_form.edtfmask);
    HWND owner = m_mainWindow.hwnd();
    ::EnableWindow(owner, FALSE);
    m_shown = true;
    ::ShowWindow(m_hwnd, SW_SHOW);
    // Typing replaces the "*.*" the main window put there.
    ::SetFocus(edtfmask);
    ::SendMessageA(edtfmask, EM_SETSEL, 0, -1);
    MSG msg;
    while (m_shown) {
        // No window filter: the main window's posted messages and timers are still handled here
        // while the dialog is up. The result is 0 for WM_QUIT and -1 for an error.
        const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            // The program ends: the loop outside must see it too.
            if (got == 0)
                ::PostQuitMessage(static_cast<int>(msg.wParam));
            hide();
            break;
        }
        processMessage(msg);
    }
    // Enabled before the dialog hides, so that the system activates the
    // main window and not another program's.
    ::EnableWindow(owner, TRUE);
    ::ShowWindow(m_hwnd, SW_HIDE);
    ::SetActiveWindow(owner);
}

void MaskDialog::hide() { m_shown = false; }

void MaskDialog::Button1Click()
{
    // The form must hold the field's text before its own handler runs. If that handler throws,
    // hide is skipped and the dialog stays open.
    m_form.edtfmask = windowText(edtfmask);
    m_form.Button1Click();
    hide();
}

LRESULT CALLBACK MaskDialog::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The first message that carries the `this` given to CreateWindowExA; any earlier one finds
    // null and gets the default handling.
    if (message == WM_NCCREATE)
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<MaskDialog*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self) {
        switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == idButton1 && HIWORD(wParam) == BN_CLICKED)
                guarded([self] { self->Button1Click(); });
            return 0;
        case WM_CLOSE:
            // Closing only hides: the dialog is shown again next time.
            self->hide();
            return 0;
        default:
            break;
        }
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

bool MaskDialog::handleKey(const MSG& msg)
{
    switch (msg.wParam) {
    // With two controls, Tab and Shift+Tab are the same step.
    case VK_TAB:
        ::SetFocus(::GetFocus() == edtfmask ? Button1 : edtfmask);
        return true;
    // Enter goes through a real click, so it takes the guarded WM_COMMAND path whichever control
    // has the focus.
    case VK_RETURN:
        ::SendMessageA(Button1, BM_CLICK, 0, 0);
        return true;
    case VK_ESCAPE:
        // Closes without adding, as the close box does.
        hide();
        return true;
    default:
        return false;
    }
}

} // namespace sw::win
