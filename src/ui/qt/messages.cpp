/*
 * Puts up the message, error and question boxes, each of which first looks for a hook and calls
 * that instead when one is set. The hooks and the caption live in function-local statics, so they
 * are built at first use and shared by the whole process. The accessors take no lock around a hook
 * or the title. closeModalBoxes ends boxes from the outside, so a caller waiting in exec() then
 * goes on as after Esc.
 */
#include "ui/qt/messages.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <optional>
#include <utility>

#include "compat/cmdline.h"
#include "core/errors.h"

namespace sw::ui {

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

QString fromBytes(const std::string& text) { return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

// An empty title counts as set: the store then holds a value, so applicationTitle() no longer
// derives one from the executable.
void setApplicationTitle(const std::string& title) { titleStore() = title; }

std::string applicationTitle()
{
    if (!titleStore())
        titleStore() = plat::applicationTitle(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
    return *titleStore();
}

void ShowMessage(const std::string& text)
{
    if (messageHook()) {
        messageHook()(text);
        return;
    }
    // No parent: the box is centred on the screen, also before the main
    // window has been shown.
    QMessageBox box;
    box.setWindowTitle(fromBytes(applicationTitle()));
    box.setIcon(QMessageBox::NoIcon);
    // With Qt's automatic detection, a text that looks like HTML would be rendered as markup
    // instead of shown literally.
    box.setTextFormat(Qt::PlainText);
    box.setText(fromBytes(text));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

// guarded() calls this from its catch clauses and is noexcept itself, so an exception leaving here
// would end the program. The fallback prints the raw message, because building the adjusted text
// may be what failed.
void showErrorBox(const std::string& message) noexcept
{
    try {
        const std::string text = errorBoxText(message);
        if (errorHook()) {
            errorHook()(text);
            return;
        }
        QMessageBox box;
        box.setWindowTitle(fromBytes(applicationTitle()));
        box.setIcon(QMessageBox::Critical);
        box.setTextFormat(Qt::PlainText);
        box.setText(fromBytes(text));
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        box.exec();
    } catch (...) {
        // Out of memory or a failing hook: the message must still be seen.
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

bool askYesNo(const std::string& question)
{
    if (questionHook())
        return questionHook()(question);
    QMessageBox box;
    box.setWindowTitle(fromBytes(applicationTitle()));
    box.setIcon(QMessageBox::Question);
    box.setTextFormat(Qt::PlainText);
    box.setText(fromBytes(question));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // A slip of Enter must not start what the question is about.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // Any result but Yes is false, including a rejection by closeModalBoxes().
    return box.exec() == QMessageBox::Yes;
}

void closeModalBoxes()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        // Hidden and non-modal dialogs are passed over.
        if (dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
    }
}

// Handing back the old hook lets a caller set its own and later restore the previous one by
// passing it in again; the next two setters work the same way.
BoxHook setShowMessageHook(BoxHook hook) { return std::exchange(messageHook(), std::move(hook)); }

BoxHook setErrorBoxHook(BoxHook hook) { return std::exchange(errorHook(), std::move(hook)); }

QuestionHook setQuestionHook(QuestionHook hook) { return std::exchange(questionHook(), std::move(hook)); }

} // namespace sw::ui
