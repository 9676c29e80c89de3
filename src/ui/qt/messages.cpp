#include "ui/qt/messages.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

namespace sw::ui {

namespace {

QString fromBytes(const std::string& text) { return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())); }

void messageBox(const std::string& text, const std::string& title)
{
    // No parent: the box is centred on the screen, also before the main
    // window has been shown.
    QMessageBox box;
    box.setWindowTitle(fromBytes(title));
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(fromBytes(text));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

void errorBox(const std::string& text, const std::string& title)
{
    QMessageBox box;
    box.setWindowTitle(fromBytes(title));
    box.setIcon(QMessageBox::Critical);
    box.setTextFormat(Qt::PlainText);
    box.setText(fromBytes(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

bool questionBox(const std::string& question, const std::string& title)
{
    QMessageBox box;
    box.setWindowTitle(fromBytes(title));
    box.setIcon(QMessageBox::Question);
    box.setTextFormat(Qt::PlainText);
    box.setText(fromBytes(question));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // A slip of Enter must not start what the question is about.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::string programPath() { return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(); }

constexpr SystemBoxes kQtBoxes{messageBox, errorBox, questionBox, programPath};

} // namespace

std::string applicationTitle() { return sw::applicationTitle(kQtBoxes); }

void ShowMessage(const std::string& text) { showMessageBox(kQtBoxes, text); }

void showErrorBox(const std::string& message) noexcept { sw::showErrorBox(kQtBoxes, message); }

bool askYesNo(const std::string& question) { return sw::askYesNo(kQtBoxes, question); }

void closeModalBoxes()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
    }
}

} // namespace sw::ui
