#include "ui/win32/messages.h"

#include <windows.h>

#include "ui/win32/controls.h"

namespace sw::win {

namespace {

std::string programPath()
{
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

int box(const std::string& text, const std::string& title, UINT style)
{
    // Modal to whichever of our windows is active; none before the main
    // window is shown.
    return ::MessageBoxA(::GetActiveWindow(), text.c_str(), title.c_str(), style);
}

void messageBox(const std::string& text, const std::string& title) { box(text, title, MB_OK); }

void errorBox(const std::string& text, const std::string& title) { box(text, title, MB_OK | MB_ICONERROR); }

bool questionBox(const std::string& question, const std::string& title)
{
    // A slip of Enter must not start what the question is about: No is the
    // default.
    return box(question, title, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

constexpr SystemBoxes kWin32Boxes{messageBox, errorBox, questionBox, programPath};

BOOL CALLBACK closeBox(HWND hwnd, LPARAM)
{
    if (!::IsWindowVisible(hwnd) || !isModalBox(hwnd))
        return TRUE;
    // A question box has no close: its No is Esc's answer.
    if (::GetDlgItem(hwnd, IDNO))
        ::PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
    else
        ::PostMessageA(hwnd, WM_CLOSE, 0, 0);
    return TRUE;
}

} // namespace

std::string applicationTitle() { return sw::applicationTitle(kWin32Boxes); }

void ShowMessage(const std::string& text) { showMessageBox(kWin32Boxes, text); }

void showErrorBox(const std::string& message) noexcept { sw::showErrorBox(kWin32Boxes, message); }

bool askYesNo(const std::string& question) { return sw::askYesNo(kWin32Boxes, question); }

void closeModalBoxes() { ::EnumThreadWindows(::GetCurrentThreadId(), closeBox, 0); }

} // namespace sw::win
