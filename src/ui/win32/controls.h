// What the two Win32 windows share: places in pixels at 96 dots per inch,
// scaled to the window's own; the system's message font; texts as byte
// strings in the ANSI code page; the two control classes the system lacks
// (the picture button and the raised panel);
// and the message loop that gives our windows their keys first.
#pragma once

#include <windows.h>

#include <string>

namespace sw::win {

// A control's place at 96 dots per inch, relative to its parent's client area.
struct Place {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

int scaled(int pixels, UINT dpi);
UINT dpiOf(HWND window);
// Moves and sizes a control to `place` at `dpi`.
void placeControl(HWND control, const Place& place, UINT dpi);

// The system's message font at `dpi`; the caller deletes it.
HFONT createMessageFont(UINT dpi);
// Sets `font` on `window` and every control below it.
void setFontOnTree(HWND window, HFONT font);

std::string windowText(HWND window);
void setWindowText(HWND window, const std::string& text);

// The pictures of the picture buttons.
enum class Picture { about, folder, plus, minus };

// Registers the picture button and panel classes once per process.
void registerControlClasses();
// Registers a top-level window class of ours: the program's icon, the arrow
// cursor, the dialog colour. False when the system refused it.
bool registerWindowClass(const char* className, WNDPROC windowProc);
// A picture button: looks like a flat push button, sends BN_CLICKED in a
// WM_COMMAND to its parent when clicked (BM_CLICK and Space too), and takes
// the focus and shows it, so that it can be used without a mouse.
HWND createPictureButton(HWND parent, int id, Picture picture);
// The resolution the button's picture is drawn at, when it is not the
// window's (a form drawn smaller than its screen's).
void setPictureDpi(HWND button, UINT dpi);
// A raised panel; what its controls send goes on to the panel's parent.
HWND createPanel(HWND parent, int id);

// A window of ours that sees its keys before the control with the focus.
class KeyHandler {
public:
    virtual ~KeyHandler() = default;
    // True when the key message was handled and must go no further.
    virtual bool handleKey(const MSG& msg) = 0;
};
// Our top-level windows register here (the pointer lives in a window property).
void setKeyHandler(HWND topLevel, KeyHandler* handler);

// One message of a message loop: our windows' keys first, then the usual
// translation and dispatch.
void processMessage(MSG& msg);

// The boxes and dialogs closeModalBoxes() closes: the system's dialogs and
// our add-mask dialog.
bool isModalBox(HWND window);
inline constexpr const char* kMaskDialogClass = "SplicewrightMaskDialog";
inline constexpr const char* kMainWindowClass = "SplicewrightMainWindow";

} // namespace sw::win
