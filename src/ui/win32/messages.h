// The program's two kinds of message box on Windows, the question box and
// the guard around every event handler, drawn by the system's MessageBox
// (form/boxes.h decides the rest: the caption, the hooks, the error-box
// text).
//
// ShowMessage is the modal message of a run and of the about button: no
// icon, one OK button (Enter and Esc both press it), the application title
// as caption. The error box shows an error that escaped a handler: the
// error icon, OK, the same caption, and the message with the error-box
// period rule applied. Each is owned by the window that is active, so that
// it is modal to it.
//
// Tests replace any box with a hook that records it.
#pragma once

#include <string>

#include "form/boxes.h"

namespace sw::win {

using sw::BoxHook;
using sw::QuestionHook;
using sw::setApplicationTitle;
using sw::setErrorBoxHook;
using sw::setQuestionHook;
using sw::setShowMessageHook;

std::string applicationTitle();

void ShowMessage(const std::string& text);
// Never throws: a box that cannot be shown goes to standard error.
void showErrorBox(const std::string& message) noexcept;
// A question with Yes and No (No the default, and Esc's answer); true for
// Yes.
bool askYesNo(const std::string& question);

// Closes every box and dialog of this thread that is up as Esc would (the
// message boxes, the file dialogs, the add-mask dialog): a stop from
// outside does not wait for the user.
void closeModalBoxes();

// Runs one event handler through the error box (form/boxes.h). A window
// procedure must never let an exception pass.
template <class Handler>
bool guarded(Handler&& handler) noexcept
{
    return guardedBy([](const std::string& message) { showErrorBox(message); }, handler);
}

} // namespace sw::win
