// The modal boxes of a window program, without a toolkit: the application
// title their caption carries, the hooks with which tests replace them, and
// the guard around every event handler. A front end says how its toolkit
// draws each box (SystemBoxes); what is shown, and when a hook stands in,
// is decided here once for every front end.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace sw {

// How a toolkit shows each box, captioned `title`, and where the running
// program's file is (the title comes from its name).
struct SystemBoxes {
    // The modal message: no icon, one OK button that Enter and Esc press.
    void (*message)(const std::string& text, const std::string& title);
    // The error box: the error icon and OK.
    void (*error)(const std::string& text, const std::string& title);
    // Yes and No, No the default and Esc's answer; true for Yes.
    bool (*question)(const std::string& text, const std::string& title);
    std::string (*programPath)();
};

// The caption of every box. Until set, it is derived from the running
// program's file name.
void setApplicationTitle(const std::string& title);
std::string applicationTitle(const SystemBoxes& system);

void showMessageBox(const SystemBoxes& system, const std::string& text);
// The error box for an error message (the period rule is applied here).
// Never throws: a box that cannot be shown goes to standard error.
void showErrorBox(const SystemBoxes& system, const std::string& message) noexcept;
bool askYesNo(const SystemBoxes& system, const std::string& question);

// A replacement for a box, called with the text the box would show. An
// empty hook restores the real box. Each returns the hook it replaces.
using BoxHook = std::function<void(const std::string& text)>;
BoxHook setShowMessageHook(BoxHook hook);
BoxHook setErrorBoxHook(BoxHook hook);
// A replacement for the question box: called with the question, it answers.
using QuestionHook = std::function<bool(const std::string& question)>;
QuestionHook setQuestionHook(QuestionHook hook);

// Runs one event handler. An exception escaping it is shown by
// `showError` (the error box) and the rest of the handler is skipped; the
// result tells whether it ran through. No toolkit may see a C++ exception.
template <class ShowError, class Handler>
bool guardedBy(ShowError&& showError, Handler&& handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        showError(e.what());
    } catch (...) {
        showError("Unknown error");
    }
    return false;
}

} // namespace sw
