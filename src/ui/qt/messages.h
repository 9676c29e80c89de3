// The program's two kinds of message box and the guard around every event
// handler.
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

#include <exception>
#include <functional>
#include <string>

namespace sw::ui {

// The caption of both boxes. Until set, it is derived from the running
// executable's file name.
void setApplicationTitle(const std::string& title);
std::string applicationTitle();

// Shows the modal message and returns when it has been closed.
void ShowMessage(const std::string& text);

// Shows the error box for an error message (the period rule is applied here).
// Never throws: a box that cannot be shown goes to standard error.
void showErrorBox(const std::string& message) noexcept;

// A question with Yes and No (No the default, and Esc's answer); true for
// Yes.
bool askYesNo(const std::string& question);

// Closes every modal dialog that is up (these boxes, the file dialogs, the
// add-mask dialog) as Esc would: a stop from outside does not wait for the
// user.
void closeModalBoxes();

// A replacement for a box, called with the text the box would show. An empty
// hook restores the real box. Each returns the hook it replaces.
using BoxHook = std::function<void(const std::string& text)>;
BoxHook setShowMessageHook(BoxHook hook);
BoxHook setErrorBoxHook(BoxHook hook);
// A replacement for the question box: called with the question, it answers.
using QuestionHook = std::function<bool(const std::string& question)>;
QuestionHook setQuestionHook(QuestionHook hook);

// Runs one event handler. An exception escaping it is shown in the error box
// and the rest of the handler is skipped; the result tells whether it ran
// through.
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

} // namespace sw::ui
