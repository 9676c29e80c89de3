// TForm2 (unit Unit2), the add-mask dialog: one field and an OK button. It
// draws a MaskForm (form/maskform.h), which decides what OK adds to the main
// window's mask list; OK then closes the dialog, and Esc closes it without
// adding anything. Closing only hides the
// dialog, so the same one is shown again next time; it lives as long as the
// program.
#pragma once

#include <QDialog>

#include "form/maskform.h"

class QLineEdit;
class QPushButton;

namespace sw::ui {

class TForm1;

class TForm2 : public QDialog {
public:
    // A child window of the main window, so it gets no taskbar entry of its own.
    explicit TForm2(TForm1& mainWindow);

    MaskForm& form() { return m_form; }
    // Shows the dialog modally with the field as the form holds it.
    void showModal();
    void Button1Click();

    QLineEdit* edtfmask = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    MaskForm m_form;
};

} // namespace sw::ui
