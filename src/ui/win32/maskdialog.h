// TForm2 on Windows, the add-mask dialog: one field and an OK button. It
// draws a MaskForm (form/maskform.h), which decides what OK adds to the main
// window's mask list; OK then closes the dialog. Closing only hides it, so
// the same one is shown again next time; it lives as long as the program.
// It is owned by the main window, so it has no taskbar entry of its own,
// and shown modally: the main window takes no input while it is up.
#pragma once

#include <windows.h>

#include "form/maskform.h"
#include "ui/win32/controls.h"

namespace sw::win {

class MainWindow;

class MaskDialog : private KeyHandler {
public:
    explicit MaskDialog(MainWindow& mainWindow);
    ~MaskDialog() override;
    MaskDialog(const MaskDialog&) = delete;
    MaskDialog& operator=(const MaskDialog&) = delete;

    MaskForm& form() { return m_form; }
    HWND hwnd() const { return m_hwnd; }
    // Shows the dialog with the field as the form holds it; returns once
    // it has been closed.
    void showModal();
    void Button1Click();

    HWND edtfmask = nullptr;
    HWND Button1 = nullptr;

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool handleKey(const MSG& msg) override;
    void hide();

    MainWindow& m_mainWindow;
    MaskForm m_form;
    HWND m_hwnd = nullptr;
    HFONT m_font = nullptr;
    bool m_shown = false;
};

} // namespace sw::win
