// splicewright.exe: the desktop program on Windows. Create the main window
// (whose creation handler loads the settings from the registry and may start
// a job from the command line), then the add-mask dialog, run the message
// loop, and destroy both windows, the dialog first, without the main
// window's close handler. A console's Ctrl+C, Ctrl+Break or close event
// (when the program was started from one) stops a run after the page in
// hand and closes the window as the user would.
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "os/arguments.h"
#include "os/batchsync.h"
#include "os/stopsignals.h"
#include "ui/win32/controls.h"
#include "ui/win32/mainwindow.h"
#include "ui/win32/maskdialog.h"
#include "ui/win32/messages.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show)
{
    const std::vector<std::string> args = sw::plat::processArguments(0, nullptr);
    sw::plat::returnLargeBlocks();

    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);

    std::atomic<bool> stopRequested{false};
    const sw::plat::StopSignals stopSignals(stopRequested);
    try {
        sw::win::MainWindow Form1(args, &stopRequested);
        sw::win::MaskDialog Form2(Form1);
        Form1.setMaskDialog(&Form2);
        Form1.show(show);

        MSG msg{};
        while (::GetMessageA(&msg, nullptr, 0, 0) > 0)
            sw::win::processMessage(msg);
        Form1.setMaskDialog(nullptr);
        if (sw::plat::StopSignals::received())
            return sw::plat::StopSignals::exitStatus();
        return static_cast<int>(msg.wParam);
    } catch (const std::exception& e) {
        sw::win::showErrorBox(e.what());
        return 1;
    }
}
