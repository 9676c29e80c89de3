/*
 * Builds the add-mask dialog in code and carries its one text between the field and the form
 * object. showModal() fills the field before the dialog opens, and Button1Click() writes it back
 * before the form acts on it, so the form holds no typed text until OK is pressed.
 */
#include "ui/qt/unit2.h"

#include <QLineEdit>
#include <QPushButton>

#include "ui/qt/formutil.h"
#include "ui/qt/mainwindow.h"
#include "ui/qt/messages.h"

namespace sw::ui {

TForm2::TForm2(TForm1& mainWindow) : QDialog(&mainWindow), m_form(mainWindow.form())
{
    setObjectName(QStringLiteral("Form2"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString());
    setSizeGripEnabled(false);
    applyFormFont(this);
    setOuterGeometry(this, QRect(681, 413, 160, 138));

    edtfmask = new QLineEdit(this);
    edtfmask->setObjectName(QStringLiteral("edtfmask"));
    edtfmask->setGeometry(16, 16, 121, 21);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(40, 64, 75, 25);
    Button1->setDefault(true);

    QWidget::setTabOrder(edtfmask, Button1);
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
}

void TForm2::showModal()
{
    setFieldBytes(edtfmask, m_form.edtfmask);
    exec();
}

void TForm2::Button1Click()
{
    m_form.edtfmask = fieldBytes(edtfmask);
    m_form.Button1Click();
    // Comes last, so that an exception from the form's handler leaves the dialog open with the
    // typed text still in it.
    accept();
}

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Typing replaces the "*.*" the main window put there.
    edtfmask->setFocus();
    edtfmask->selectAll();
}

} // namespace sw::ui
