/*
 * Shows each box through a hook when one is set and through the toolkit's function in SystemBoxes
 * otherwise. The hooks and the title live in function-local statics shared by the whole program,
 * with no lock here, and the setters swap what the show functions read.
 */
#include "form/boxes.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "compat/cmdline.h"
#include "core/errors.h"

namespace sw {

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

QuestionHook& questionHook()
{
    static QuestionHook hook;
    return hook;
}

} // namespace

void setApplicationTitle(const std::string& title) { titleStore() = title; }

std::string applicationTitle(const SystemBoxes& system)
{
    // Worked out at the first need and then kept, so a later call with another SystemBoxes still
    // gets the first title; setApplicationTitle replaces it at any time.
    if (!titleStore())
        titleStore() = plat::applicationTitle(system.programPath());
    return *titleStore();
}

void showMessageBox(const SystemBoxes& system, const std::string& text)
{
    if (messageHook()) {
        messageHook()(text);
        return;
    }
    system.message(text, applicationTitle(system));
}

void showErrorBox(const SystemBoxes& system, const std::string& message) noexcept
{
    try {
        // Inside the try, since building the text or the title can throw too; the handler prints
        // the raw message, which needs neither.
        const std::string text = errorBoxText(message);
        if (errorHook()) {
            errorHook()(text);
            return;
        }
        system.error(text, applicationTitle(system));
    } catch (...) {
        // Out of memory or a failing hook: the message must still be seen.
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

bool askYesNo(const SystemBoxes& system, const std::string& question)
{
    if (questionHook())
        return questionHook()(question);
    return system.question(question, applicationTitle(system));
}

BoxHook setShowMessageHook(BoxHook hook) { return std::exchange(messageHook(), std::move(hook)); }

BoxHook setErrorBoxHook(BoxHook hook) { return std::exchange(errorHook(), std::move(hook)); }

QuestionHook setQuestionHook(QuestionHook hook) { return std::exchange(questionHook(), std::move(hook)); }

} // namespace sw
