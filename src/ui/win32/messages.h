// The program's two kinds of message box on Windows and the guard around
// every event handler.
//
// ShowMessage is the modal message of a run and of the about button: no
// icon, one OK button (Enter and Esc both press it), the application title
// as caption. The error box shows an error that escaped a handler: the
// error icon, OK, the same caption, and the message with the error-box
// period rule applied. Both are the system's MessageBox, owned by the
// window that is active, so that it is modal to it.
//
// Tests replace either box with a hook that records it.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace sw::win {

// The caption of both boxes. Until set, it is derived from the running
// program's file name.
void setApplicationTitle(const std::string& title);
std::string applicationTitle();

void ShowMessage(const std::string& text);
// Never throws: a box that cannot be shown goes to standard error.
void showErrorBox(const std::string& message) noexcept;

// Closes every box and dialog of this thread that is up as Esc would (the
// message boxes, the file dialogs, the add-mask dialog): a stop from
// outside does not wait for the user.
void closeModalBoxes();

// A replacement for a box, called with the text the box would show. An
// empty hook restores the real box. Each returns the hook it replaces.
using BoxHook = std::function<void(const std::string& text)>;
BoxHook setShowMessageHook(BoxHook hook);
BoxHook setErrorBoxHook(BoxHook hook);

// Runs one event handler. An exception escaping it is shown in the error
// box and the rest of the handler is skipped; the result tells whether it
// ran through. A window procedure must never let an exception pass.
template <class Handler>
bool guarded(Handler&& handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        showErrorBox(e.what());
    } catch (...) {
        showErrorBox("Unknown error");
    }
    return false;
}

} // namespace sw::win
