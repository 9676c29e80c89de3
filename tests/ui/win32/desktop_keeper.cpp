// Keeps Wine's desktop up for a whole test run: a process with a window
// (never shown) that waits until it is ended. Without one, each window test
// program starts the desktop itself, the desktop inherits that test's output
// pipe and outlives it by many seconds, and ctest waits for the pipe.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.hInstance = instance;
    wc.lpszClassName = "SplicewrightTestDesktopKeeper";
    ::RegisterClassA(&wc);
    if (!::CreateWindowExA(0, wc.lpszClassName, "", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr))
        return 1;
    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0)
        ::DispatchMessageA(&msg);
    return 0;
}
