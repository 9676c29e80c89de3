// The program's two kinds of message box and the guard around every event
// handler, drawn by Qt (form/boxes.h decides the rest: the caption, the
// hooks, the error-box text).
//
// ShowMessage is the modal message of a run and of the about button: no
// icon, one "OK" button that Enter and Esc both press, the application title
// as caption. The error box shows an error that escaped a handler: the
// critical icon, an OK button, the same caption, and the message with the
// error-box period rule applied. Qt must never see a C++ exception, so every
// handler runs through guarded(), which is the one place that catches them.
//
// Tests replace either box with a hook (to record it), or answer the real box
// from a timer.
#pragma once

#include <string>

#include "form/boxes.h"

namespace sw::ui {

using sw::BoxHook;
using sw::QuestionHook;
using sw::setApplicationTitle;
using sw::setErrorBoxHook;
using sw::setQuestionHook;
using sw::setShowMessageHook;

std::string applicationTitle();

// Shows the modal message and returns when it has been closed.
void ShowMessage(const std::string& text);

// Shows the error box for an error message. Never throws.
void showErrorBox(const std::string& message) noexcept;

// A question with Yes and No (No the default, and Esc's answer); true for
// Yes.
bool askYesNo(const std::string& question);

// Closes every modal dialog that is up (these boxes, the file dialogs, the
// add-mask dialog) as Esc would: a stop from outside does not wait for the
// user.
void closeModalBoxes();

// Runs one event handler through the error box (form/boxes.h).
template <class Handler>
bool guarded(Handler&& handler) noexcept
{
    return guardedBy([](const std::string& message) { showErrorBox(message); }, handler);
}

} // namespace sw::ui
