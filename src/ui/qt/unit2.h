// TForm2 (unit Unit2), the add-mask dialog: one field and an OK button. OK
// appends the field's text, when it is not empty, unchanged to the main
// window's mask list and closes. Closing only hides the dialog, so the same
// one is shown again next time; it lives as long as the program.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace sw::ui {

class TForm1;

class TForm2 : public QDialog {
public:
    // A child window of the main window, so it gets no taskbar entry of its own.
    explicit TForm2(TForm1& mainWindow);

    void Button1Click();

    QLineEdit* edtfmask = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TForm1& m_mainWindow;
};

} // namespace sw::ui
