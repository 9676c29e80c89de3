#include "ui/win32/messages.h"

#include <windows.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "compat/cmdline.h"
#include "core/errors.h"
#include "ui/win32/controls.h"

namespace sw::win {

namespace {

std::optional<std::string>& titleStore()
{
    static std::optional<std::string> title;
    return title;
}

BoxHook& messageHook()
{
    static BoxHook hook;
    return hook;
}

BoxHook& errorHook()
{
    static BoxHook hook;
    return hook;
}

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

void box(const std::string& text, UINT icon)
{
    // Modal to whichever of our windows is active; none before the main
    // window is shown.
    ::MessageBoxA(::GetActiveWindow(), text.c_str(), applicationTitle().c_str(), MB_OK | icon);
}

BOOL CALLBACK closeBox(HWND hwnd, LPARAM)
{
    if (::IsWindowVisible(hwnd) && isModalBox(hwnd))
        ::PostMessageA(hwnd, WM_CLOSE, 0, 0);
    return TRUE;
}

} // namespace

void setApplicationTitle(const std::string& title) { titleStore() = title; }

std::string applicationTitle()
{
    if (!titleStore())
        titleStore() = plat::applicationTitle(programPath());
    return *titleStore();
}

void ShowMessage(const std::string& text)
{
    if (messageHook()) {
        messageHook()(text);
        return;
    }
    box(text, 0);
}

void showErrorBox(const std::string& message) noexcept
{
    try {
        const std::string text = errorBoxText(message);
        if (errorHook()) {
            errorHook()(text);
            return;
        }
        box(text, MB_ICONERROR);
    } catch (...) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

void closeModalBoxes() { ::EnumThreadWindows(::GetCurrentThreadId(), closeBox, 0); }

BoxHook setShowMessageHook(BoxHook hook) { return std::exchange(messageHook(), std::move(hook)); }

BoxHook setErrorBoxHook(BoxHook hook) { return std::exchange(errorHook(), std::move(hook)); }

} // namespace sw::win
