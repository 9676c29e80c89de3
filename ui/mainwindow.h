// TForm1, the main window. Its controls hold the job settings (start
// directory, insert file, the two markers, the mask list) and show the run
// log; its handlers read those controls into a JobSettings and hand it to
// the engine or the settings store. It never walks folders or reads files
// itself.
//
// The window is built with every control at a fixed place. Creating it runs
// the creation handler: load the settings and, with four or more arguments,
// run the job given on the command line and post the request to end the
// program. Closing it saves the settings; when that fails the window stays.
#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "findfile.h"
#include "jobsettings.h"
#include "openfiledialog.h"

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace sw::ui {

class TForm2;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // args: the process's arguments, the program name first.
    explicit TForm1(const std::vector<std::string>& args, QWidget* parent = nullptr);
    ~TForm1() override;

    // The add-mask dialog, created after this window; until it is set, the
    // add-mask button does nothing.
    void setMaskDialog(TForm2* dialog) { m_maskDialog = dialog; }

    // The job settings as the controls hold them, and back.
    JobSettings job() const;
    void setJob(const JobSettings& job);
    // Appends a mask, unchanged, to the end of the mask list.
    void appendMask(const std::string& mask);

    sw::TFindFile& ff() const { return *m_ff; }

    // The handlers. Each may throw; the signal connections run them through
    // the guard, which shows the error box.
    void FormCreate(const std::vector<std::string>& args);
    void FormClose();
    void Button1Click(QObject* sender);
    void Button2Click();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();

    QLabel* Label4 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label5 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QToolButton* SpeedButton4 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* editdir = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label6 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton3 = nullptr;

    OpenFileDialog OpenDialog2; // chooses the insert file
    OpenFileDialog OpenDialog3; // chooses the start directory

signals:
    // The user closed the window and the settings were saved.
    void closedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void connectHandlers();
    void postTermination();

    std::unique_ptr<sw::TFindFile> m_ff;
    TForm2* m_maskDialog = nullptr;
};

} // namespace sw::ui
