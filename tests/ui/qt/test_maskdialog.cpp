// The add-mask dialog, shown modally from the main window's add button and
// answered by the test while it is up.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "ui/qt/mainwindow.h"
#include "ui/qt/uitestsupport.h"
#include "ui/qt/unit2.h"

using sw::JobSettings;
using sw::ui::TForm1;
using sw::ui::TForm2;

namespace {

class MaskDialog : public sw::uitest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        storeJob(JobSettings{"/", "", "<!--a start-->", "<!--a end-->", {"*.htm?", "*.php"}});
        Form1 = std::make_unique<TForm1>(std::vector<std::string>{"splicewright"});
        Form2 = std::make_unique<TForm2>(*Form1);
        Form1->setMaskDialog(Form2.get());
        Form1->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1.get()));
    }

    void TearDown() override
    {
        Form2.reset(); // the dialog first, as the program does
        Form1.reset();
        WindowTest::TearDown();
    }

    // Presses the add button; `whileShown` runs while the dialog is up and
    // must end it. Returns whether the dialog was shown at all.
    bool addMask(const std::function<void(TForm2&)>& whileShown)
    {
        const sw::uitest::ModalAnswer shown([&](QWidget* modal) {
            EXPECT_EQ(modal, Form2.get());
            whileShown(*Form2);
        });
        QTest::mouseClick(Form1->SpeedButton2, Qt::LeftButton);
        EXPECT_FALSE(Form2->isVisible());
        return shown.answered();
    }

    std::vector<std::string> masks() const { return Form1->job().masks; }

    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TForm2> Form2;
};

TEST_F(MaskDialog, ControlsAndWindow)
{
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form2->objectName(), QStringLiteral("Form2"));
    EXPECT_TRUE(Form2->windowTitle().isEmpty());
    EXPECT_EQ(Form2->frameGeometry().topLeft(), QPoint(681, 413));
    EXPECT_EQ(Form2->edtfmask->objectName(), QStringLiteral("edtfmask"));
    EXPECT_EQ(Form2->edtfmask->geometry(), QRect(16, 16, 121, 21));
    EXPECT_EQ(Form2->Button1->objectName(), QStringLiteral("Button1"));
    EXPECT_EQ(Form2->Button1->geometry(), QRect(40, 64, 75, 25));
    EXPECT_EQ(Form2->Button1->text(), QStringLiteral("OK"));
    EXPECT_TRUE(Form2->Button1->isDefault());
    EXPECT_EQ(Form2->edtfmask->nextInFocusChain(), Form2->Button1);
    // A window of the main window's: no taskbar entry of its own.
    EXPECT_EQ(Form2->parentWidget(), Form1.get());
    EXPECT_TRUE(Form2->isWindow());
    EXPECT_TRUE(Form2->windowFlags() & Qt::WindowMaximizeButtonHint);

    QSize outer;
    EXPECT_TRUE(addMask([&](TForm2& d) {
        outer = d.frameGeometry().size();
        EXPECT_EQ(d.edtfmask->text(), QStringLiteral("*.*"));
        EXPECT_TRUE(d.isModal());
        d.close();
    }));
    EXPECT_EQ(outer, QSize(160, 138));
}

TEST_F(MaskDialog, OkWithAnEmptyFieldAddsNothing)
{
    EXPECT_TRUE(addMask([](TForm2& d) {
        d.edtfmask->clear();
        QTest::mouseClick(d.Button1, Qt::LeftButton);
    }));
    EXPECT_EQ(masks(), (std::vector<std::string>{"*.htm?", "*.php"}));
}

TEST_F(MaskDialog, CloseButtonAddsNothing)
{
    EXPECT_TRUE(addMask([](TForm2& d) {
        QTest::keyClicks(d.edtfmask, "*.txt");
        d.close(); // what the title bar's close button does
    }));
    EXPECT_EQ(masks(), (std::vector<std::string>{"*.htm?", "*.php"}));
}

TEST_F(MaskDialog, OkAppendsTheTextUnchangedEveryTime)
{
    // Typing replaces the "*.*" the field is set to; Enter presses OK.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(addMask([](TForm2& d) {
            EXPECT_EQ(d.edtfmask->text(), QStringLiteral("*.*"));
            QTest::keyClicks(d.edtfmask, "*.txt");
            QTest::keyClick(d.edtfmask, Qt::Key_Return);
        }));
    }
    // Nothing is checked: blanks and all go in as typed, by mouse this time.
    EXPECT_TRUE(addMask([](TForm2& d) {
        d.edtfmask->setText(QStringLiteral(" a b "));
        QTest::mouseClick(d.Button1, Qt::LeftButton);
    }));
    EXPECT_EQ(masks(), (std::vector<std::string>{"*.htm?", "*.php", "*.txt", "*.txt", " a b "}));
    // The same dialog came back each time, and the mask list saves with the window.
    Form1->close();
    EXPECT_EQ(storedJob().masks, masks());
}

TEST_F(MaskDialog, EscClosesWithoutAdding)
{
    for (const bool onButton : {false, true}) {
        EXPECT_TRUE(addMask([onButton](TForm2& d) {
            d.edtfmask->setText(QStringLiteral("*.typed"));
            QWidget* w = onButton ? static_cast<QWidget*>(d.Button1) : d.edtfmask;
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Escape);
            EXPECT_FALSE(d.isVisible());
        }));
    }
    EXPECT_EQ(masks(), (std::vector<std::string>{"*.htm?", "*.php"}));
}

} // namespace
