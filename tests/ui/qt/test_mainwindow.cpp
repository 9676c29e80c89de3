// The main window on its real widgets: the control table, the keys, the
// handlers and a run from GO.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cerrno>
#include <cstring>
#include <memory>

#include "ui/qt/formutil.h"
#include "ui/qt/mainwindow.h"
#include "ui/qt/messages.h"
#include "os/registry.h"
#include "ui/qt/uitestsupport.h"

using sw::JobSettings;
using sw::ui::TForm1;

namespace {

// Checks the main window through its real widgets: where controls stand, how focus and keys move,
// what the buttons do and what a run started from GO leaves in the memos and on disk. The expected
// layout sits in one table, checked both after opening and after a resize. Tests open the window
// on the fixture's stored job, replace file choosers with lambdas and read the fields back through
// job(). Boxes are recorded as text unless a test calls realBoxes(), after which a ModalAnswer set
// up beforehand has to close the box.
std::vector<std::string> lines(const QPlainTextEdit* memo) { return sw::uitest::memoLines(memo); }

std::vector<std::string> masks(const TForm1& form) { return form.job().masks; }

// The empty subclass gives these tests a suite name of their own; the site, the stored job and the
// recording come from SiteWindowTest.
class MainWindow : public sw::uitest::SiteWindowTest {};

// One expected control, found by its object name; kind is the exact Qt class name and parent the
// object name of the widget that directly holds it.
struct ControlRow {
    const char* name;
    const char* kind;
    const char* parent;
    // In the parent's coordinates: Label1 at (8, 16) inside Panel1 at (8, 416) stands at (16, 432)
    // on the form.
    QRect place;
    // Null means the text is not checked, which works for labels and for kinds without text. A
    // push button row must give one, because it is compared without a null test.
    const char* text; // for labels and push buttons
};

// Places hold at zoom 1 and the window's least size. The status line is checked separately, and
// the Preview and undo buttons have no row.
const ControlRow kControls[] = {
    {"Label4", "QLabel", "Form1", {72, 16, 69, 13}, "Files changed:"},
    {"Memo1", "QPlainTextEdit", "Form1", {72, 32, 289, 329}, nullptr},
    {"Label5", "QLabel", "Form1", {376, 16, 21, 13}, "Log:"},
    {"Memo2", "QPlainTextEdit", "Form1", {376, 32, 305, 329}, nullptr},
    {"SpeedButton4", "QToolButton", "Form1", {656, 8, 23, 17}, nullptr},
    {"Button1", "QPushButton", "Form1", {8, 144, 49, 129}, "GO"},
    {"Label3", "QLabel", "Form1", {8, 368, 67, 13}, "Start Directory"},
    {"editdir", "QLineEdit", "Form1", {8, 384, 369, 21}, nullptr},
    {"SpeedButton1", "QToolButton", "Form1", {376, 384, 23, 22}, nullptr},
    {"Panel1", "QFrame", "Form1", {8, 416, 369, 73}, nullptr},
    {"Label1", "QLabel", "Panel1", {8, 16, 158, 13}, nullptr},
    {"Button2", "QPushButton", "Panel1", {8, 40, 121, 25}, "Change Insert File"},
    {"Label2", "QLabel", "Form1", {384, 416, 81, 13}, "Start, end marker"},
    {"Edit1", "QLineEdit", "Form1", {384, 432, 121, 21}, nullptr},
    {"Edit2", "QLineEdit", "Form1", {384, 464, 121, 21}, nullptr},
    {"Label6", "QLabel", "Form1", {520, 400, 52, 13}, "File masks:"},
    {"ListBox1", "QListWidget", "Form1", {520, 416, 121, 73}, nullptr},
    {"SpeedButton2", "QToolButton", "Form1", {648, 416, 23, 22}, nullptr},
    {"SpeedButton3", "QToolButton", "Form1", {648, 448, 23, 22}, nullptr},
    {"keepLineEnds", "QCheckBox", "Form1", {384, 494, 257, 17}, nullptr},
};

// A failed ASSERT returns from this helper alone: the remaining rows are skipped, but the calling
// test goes on.
void expectControlsInPlace(const TForm1& form)
{
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        const auto* w = form.findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(w, nullptr);
        // The meta-object gives the exact class, so replacing a control with a subclass that has
        // its own Q_OBJECT would fail here.
        EXPECT_STREQ(w->metaObject()->className(), row.kind);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName().toStdString(), row.parent);
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            // A label grows to its text when this system's font needs more
            // room, keeping its corner and height.
            EXPECT_EQ(w->pos(), row.place.topLeft());
            EXPECT_EQ(w->height(), row.place.height());
            EXPECT_GE(w->width(), row.place.width());
            // A label need not be wider than the room up to its parent's right edge. Label1 at x 8
            // in a panel 369 wide must reach 361 at most, however long the path it shows.
            EXPECT_GE(w->width(), std::min(label->sizeHint().width(), w->parentWidget()->width() - w->x()));
            if (row.text) {
                EXPECT_EQ(label->text().toStdString(), row.text);
            }
        } else {
            EXPECT_EQ(w->geometry(), row.place);
        }
        if (const auto* button = qobject_cast<const QPushButton*>(w)) {
            EXPECT_EQ(button->text().toStdString(), row.text);
        }
        // Every control lies above the status line.
        EXPECT_LE(w->mapTo(&form, QPoint(0, w->height())).y(), form.statusLine->y());
    }
}

TEST_F(MainWindow, ControlTableNamesPlacesAndTexts)
{
    TForm1& f = open();
    expectControlsInPlace(f);
    EXPECT_EQ(f.objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Splicewright"));
    // 20 pixels taller than the controls need, for the status line, and 24
    // more for the line-ends check box; at its place where the screen has
    // room for it.
    const QRect wanted(208, 120, 710, 574);
    const QRect available = f.screen()->availableGeometry();
    // The expected frame comes from the same placing function the window code offers, so the next
    // checks test the result on its own terms: inside the screen, and exactly as wanted where that
    // fits.
    EXPECT_EQ(f.frameGeometry(), sw::ui::placeOnScreen(wanted, available));
    EXPECT_TRUE(available.contains(f.frameGeometry()));
    if (available.contains(wanted)) {
        EXPECT_EQ(f.frameGeometry(), wanted);
    }
    // The status line runs along the bottom, below every control.
    EXPECT_EQ(f.statusLine->geometry(), QRect(0, f.height() - 20, f.width(), 20));
    // QRect::bottom() is the last row inside the rectangle, so for Panel1 it is 416 + 73 - 1 =
    // 488.
    EXPECT_GE(f.statusLine->y(), f.Panel1->geometry().bottom());
    EXPECT_EQ(f.statusLine->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(f.Button1->isDefault());
    EXPECT_EQ(f.font().pointSize(), 8);

    // The fields show what was stored.
    EXPECT_EQ(f.editdir->text().toStdString(), site);
    EXPECT_EQ(f.Label1->text().toStdString(), insertFile);
    EXPECT_EQ(f.Edit1->text().toStdString(), sw::uitest::kNavStart);
    EXPECT_EQ(f.Edit2->text().toStdString(), sw::uitest::kNavEnd);
    EXPECT_EQ(masks(f), stored.masks);
    // Comparing the whole job also covers settings without a check of their own above, such as the
    // line ends.
    EXPECT_EQ(f.job(), stored);
}

TEST_F(MainWindow, ALargerWindowGivesTheListsTheRoomAndTheSpecifiedPlacesAreTheLeast)
{
    TForm1& f = open();
    // The pixel numbers below are unscaled, so they hold only at a zoom of 1.
    EXPECT_EQ(f.zoom(), 1.0);
    const QSize least = f.size();
    EXPECT_EQ(f.minimumSize(), least);
    EXPECT_LT(f.minimumWidth(), f.maximumWidth());
    EXPECT_LT(f.minimumHeight(), f.maximumHeight());
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMaximizeButtonHint);

    f.resize(least + QSize(200, 100));
    // The new layout is read after pending events have been handled, so that the resize has taken
    // effect.
    QTest::qWait(20);
    // The lists share the width and take the height; what lies below them
    // moves down, the about button stays at the Log's right.
    EXPECT_EQ(f.Memo1->geometry(), QRect(72, 32, 289 + 100, 329 + 100));
    // The extra 200 pixels of width are split evenly: Memo2 moves right by 100 and grows by 100,
    // so its right edge moves by 200, as the about button above it does.
    EXPECT_EQ(f.Memo2->geometry(), QRect(376 + 100, 32, 305 + 100, 329 + 100));
    EXPECT_EQ(f.Label5->pos(), QPoint(376 + 100, 16));
    EXPECT_EQ(f.SpeedButton4->geometry(), QRect(656 + 200, 8, 23, 17));
    EXPECT_EQ(f.Button1->geometry(), QRect(8, 144, 49, 129));
    // Controls below the lists move by the added height alone; their left edges and sizes stay.
    EXPECT_EQ(f.editdir->geometry(), QRect(8, 384 + 100, 369, 21));
    EXPECT_EQ(f.ListBox1->geometry(), QRect(520, 416 + 100, 121, 73));
    EXPECT_EQ(f.keepLineEnds->geometry(), QRect(384, 494 + 100, 257, 17));
    EXPECT_EQ(f.statusLine->geometry(), QRect(0, f.height() - 20, f.width(), 20));

    // Back to its least size, everything is where it was.
    f.resize(least - QSize(300, 200));
    QTest::qWait(20);
    // The resize asked for 300 by 200 less than the minimum, and Qt holds a widget to its minimum
    // size, so the window ends at exactly its least size.
    EXPECT_EQ(f.size(), least);
    expectControlsInPlace(f);
}

TEST_F(MainWindow, MemosPictureButtonsHintsAndList)
{
    TForm1& f = open();
    for (QPlainTextEdit* memo : {f.Memo1, f.Memo2}) {
        SCOPED_TRACE(memo->objectName().toStdString());
        EXPECT_TRUE(memo->isReadOnly());
        EXPECT_TRUE(memo->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_TRUE(memo->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff); // lines wrap
        EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        EXPECT_NE(memo->focusPolicy(), Qt::NoFocus);
    }
    // Typing into a memo changes nothing.
    f.Memo1->setFocus();
    QTest::keyClicks(f.Memo1, "typed");
    EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());

    const std::pair<QToolButton*, QSize> pictures[] = {
        {f.SpeedButton4, {7, 11}}, {f.SpeedButton1, {16, 12}}, {f.SpeedButton2, {16, 12}}, {f.SpeedButton3, {16, 12}}};
    for (const auto& [button, size] : pictures) {
        SCOPED_TRACE(button->objectName().toStdString());
        // Strong focus means the button can be reached by Tab as well as by a click, which the tab
        // order test relies on.
        EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(button->iconSize(), size);
    }
    // Only the two mask buttons have hints, and the new Preview button.
    for (const QWidget* w : f.findChildren<QWidget*>()) {
        // The search goes through all descendants, so inner parts such as viewports and scroll
        // bars must be free of hints too.
        if (w == f.SpeedButton2)
            EXPECT_EQ(w->toolTip(), QStringLiteral("Add file mask"));
        else if (w == f.SpeedButton3)
            EXPECT_EQ(w->toolTip(), QStringLiteral("Delete file mask"));
        else if (w == f.PreviewButton)
            EXPECT_EQ(w->toolTip(), QStringLiteral("Show what GO would change, without writing"));
        else
            EXPECT_TRUE(w->toolTip().isEmpty()) << w->objectName().toStdString();
    }

    // Unsorted, duplicates kept, rows 13 pixels high.
    EXPECT_FALSE(f.ListBox1->isSortingEnabled());
    // "*.htm?" is already the first mask, so adding it again after "*.abc" shows both that
    // duplicates stay and that new masks go to the end.
    f.appendMask("*.abc");
    f.appendMask("*.htm?");
    EXPECT_EQ(masks(f), (std::vector<std::string>{"*.htm?", "*.php", "*.abc", "*.htm?"}));
    EXPECT_EQ(f.ListBox1->visualItemRect(f.ListBox1->item(0)).height(), 13);

    EXPECT_EQ(f.ff().FileAttr(), sw::TFileAttr{sw::TFileAttrKind::ffaAnyFile});
    EXPECT_TRUE(f.ff().InSubFolders());
}

TEST_F(MainWindow, TabOrderAndFirstFocus)
{
    TForm1& f = open();
    // Focus starts on the last entry of the expected order, so as many Tabs as there are entries
    // make one full circle and end on Button1 again.
    EXPECT_EQ(f.focusWidget(), f.Button1);
    // The specified order first, then the controls that took no focus before.
    const std::vector<std::string> expected{"Edit1",        "Memo1",        "Memo2",        "Edit2",
                                            "editdir",      "ListBox1",     "Button2",      "SpeedButton1",
                                            "SpeedButton2", "SpeedButton3", "SpeedButton4", "keepLineEnds",
                                            "PreviewButton", "undoButton",   "Button1"};
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The key goes to whichever widget has the focus at that moment. A control that kept Tab
        // for itself, as an editable text field may, would appear twice in the list.
        QTest::keyClick(f.focusWidget(), Qt::Key_Tab);
        seen.push_back(f.focusWidget()->objectName().toStdString());
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(MainWindow, EnterAndEscInEachFocusPosition)
{
    TForm1& f = open();
    int insertDialogCalls = 0;
    // Counts the times the dialog would open and answers as if cancelled, so pressing Button2
    // leaves the job unchanged for the rows that follow.
    f.OpenDialog2.setChooser([&](QWidget*, const std::string&) -> std::optional<std::string> {
        ++insertDialogCalls;
        return std::nullopt;
    });
    enum class Effect { Run, PressButton2, Nothing };
    const std::pair<QWidget*, Effect> rows[] = {
        {f.Button1, Effect::Run},  {f.Edit1, Effect::Run},   {f.Memo1, Effect::Nothing},
        {f.Memo2, Effect::Nothing}, {f.Edit2, Effect::Run},  {f.editdir, Effect::Run},
        {f.ListBox1, Effect::Run}, {f.Button2, Effect::PressButton2},
    };
    const QString stale = QStringLiteral("stale");
    for (const auto& [widget, effect] : rows) {
        // Return is the main key and Enter the one on the number pad; Qt reports them as different
        // keys, so both are tried.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            SCOPED_TRACE(widget->objectName().toStdString() + " key " + std::to_string(key));
            // Written anew for each key, because a run replaces the Log: a changed text is the
            // sign that a run took place.
            f.Memo2->setPlainText(stale);
            insertDialogCalls = 0;
            widget->setFocus();
            QTest::keyClick(widget, key);
            // Also succeeds when no run was started, as in the Esc rows. Where one was, it must
            // end before the next key, which would otherwise meet a running job.
            ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
            const bool ran = f.Memo2->toPlainText() != stale;
            const Effect expected = key == Qt::Key_Escape ? Effect::Nothing : effect;
            EXPECT_EQ(ran, expected == Effect::Run);
            EXPECT_EQ(insertDialogCalls, expected == Effect::PressButton2 ? 1 : 0);
            // Esc closes many kinds of dialog window; here it must leave the window open in each
            // focus position.
            EXPECT_TRUE(f.isVisible());
        }
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(errorBoxes.empty());
}

struct InsertFileRow {
    const char* chosen;
    const char* startMarker; // nullptr: the markers stay as they were
    const char* endMarker;
};

TEST_F(MainWindow, ChangeInsertFileSetsTheMarkersFromItsName)
{
    // The button reaches the form's naming rule and the window shows its
    // answer; the rule's own cases are in tests/form.
    TForm1& f = open();
    // The part between "ins." and ".htm" names the markers, so ins.nav.htm gives "nav start" and
    // "nav end". The name menu.htm has no such part, so the markers already in the fields remain.
    const InsertFileRow rows[] = {
        {"/web/ins.nav.htm", "<!--nav start-->", "<!--nav end-->"},
        {"/web/menu.htm", nullptr, nullptr},
    };
    for (const InsertFileRow& row : rows) {
        SCOPED_TRACE(row.chosen);
        // Setting the whole job again for each row keeps the markers derived in one row from
        // passing for the old ones in the next.
        f.setJob(JobSettings{site, "/old/ins.x.htm", "<!--old start-->", "<!--old end-->", {"*.htm"}});
        f.OpenDialog2.setChooser([&](QWidget*, const std::string&) { return std::optional<std::string>(row.chosen); });
        QTest::mouseClick(f.Button2, Qt::LeftButton);
        const JobSettings job = f.job();
        EXPECT_EQ(job.insertFile, row.chosen);
        EXPECT_EQ(f.Label1->text().toStdString(), row.chosen);
        EXPECT_EQ(job.startMarker, row.startMarker ? row.startMarker : "<!--old start-->");
        EXPECT_EQ(job.endMarker, row.endMarker ? row.endMarker : "<!--old end-->");
        EXPECT_EQ(job.startDir, site);
        EXPECT_EQ(job.masks, std::vector<std::string>{"*.htm"});
    }
}

TEST_F(MainWindow, FileDialogsRememberTheLastConfirmedPathAndCancelChangesNothing)
{
    TForm1& f = open();
    std::vector<std::string> initialPaths;
    std::optional<std::string> answer;
    // The answer is captured by reference, so assigning it between clicks decides what the next
    // dialog returns. Null stands for Cancel.
    f.OpenDialog2.setChooser([&](QWidget* parent, const std::string& initial) {
        EXPECT_EQ(parent, &f);
        initialPaths.push_back(initial);
        return answer;
    });
    const JobSettings before = f.job();
    answer = std::nullopt;
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    EXPECT_EQ(f.job(), before);

    answer = "/web/ins.a.htm";
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    answer = std::nullopt;
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    EXPECT_EQ(f.job().insertFile, "/web/ins.a.htm");
    answer = "/web/ins.b.htm";
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    // The first two presses offer an empty path, since nothing was confirmed yet, even though the
    // job has an insert file. The third offers ins.a.htm, and cancelling it keeps that path for
    // the fourth.
    EXPECT_EQ(initialPaths, (std::vector<std::string>{"", "", "/web/ins.a.htm", "/web/ins.a.htm"}));

}

TEST_F(MainWindow, StartDirectoryComesFromAFolderChooserAndAMissingOneIsFlaggedInTheField)
{
    TForm1& f = open();
    // This local list hides the fixture's member of the same name, so the folders recorded here
    // are those the chooser was started in.
    std::vector<std::string> opened;
    std::optional<std::string> answer = tmp.file("site/sub");
    f.StartDirDialog.setChooser([&](QWidget* parent, const std::string& start) {
        EXPECT_EQ(parent, &f);
        opened.push_back(start);
        return answer;
    });
    QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
    // The chooser's answer had no slash at the end; the form adds one, and the second press then
    // starts from the path with the slash.
    EXPECT_EQ(f.job().startDir, tmp.file("site/sub") + "/");
    answer.reset();
    QTest::mouseClick(f.SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(f.job().startDir, tmp.file("site/sub") + "/");
    // It opens where the field points.
    EXPECT_EQ(opened, (std::vector<std::string>{site, tmp.file("site/sub") + "/"}));
    EXPECT_TRUE(f.editdir->styleSheet().isEmpty());

    // A folder typed that does not exist is flagged as it is typed.
    f.editdir->setFocus();
    f.editdir->selectAll();
    QTest::keyClicks(f.editdir, QString::fromStdString(tmp.file("nowhere")));
    // The flag is a style sheet set on the field, so an empty style sheet means the folder is
    // accepted.
    EXPECT_FALSE(f.editdir->styleSheet().isEmpty());
    EXPECT_EQ(f.statusLine->text().toStdString(), "No such folder: " + tmp.file("nowhere"));
    f.editdir->selectAll();
    QTest::keyClicks(f.editdir, QString::fromStdString(site));
    EXPECT_TRUE(f.editdir->styleSheet().isEmpty());
    EXPECT_EQ(f.statusLine->text(), QString());
}

TEST_F(MainWindow, DeleteRemovesTheSelectedMaskOnly)
{
    TForm1& f = open();
    f.appendMask("*.txt");
    // No row is selected yet, so this press must leave the three masks alone.
    QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
    EXPECT_EQ(masks(f), (std::vector<std::string>{"*.htm?", "*.php", "*.txt"}));

    f.ListBox1->setCurrentRow(1);
    ASSERT_EQ(f.ListBox1->selectedItems().size(), 1);
    QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
    EXPECT_EQ(masks(f), (std::vector<std::string>{"*.htm?", "*.txt"}));
    // Nothing is selected afterwards, so a second press does nothing.
    QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
    EXPECT_EQ(masks(f), (std::vector<std::string>{"*.htm?", "*.txt"}));

    // A mask picked with the mouse goes the same way.
    QTest::mouseClick(f.ListBox1->viewport(), Qt::LeftButton, {}, f.ListBox1->visualItemRect(f.ListBox1->item(1)).center());
    // After the first removal row 1 is "*.txt", so "*.htm?" is what remains.
    QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
    EXPECT_EQ(masks(f), (std::vector<std::string>{"*.htm?"}));
}

TEST_F(MainWindow, GoRunsTheJobAndFillsBothMemos)
{
    TForm1& f = open();
    f.Memo1->setPlainText(QStringLiteral("stale 1"));
    f.Memo2->setPlainText(QStringLiteral("stale 2"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));

    const std::string s = site + "/";
    // This memo lists the pages that were changed, while the Log lists the visited ones too:
    // plain.htm appears there alone, with the reason it was left as it was.
    EXPECT_EQ(lines(f.Memo1), (std::vector<std::string>{s + "index.htm", s + "sub/page.html", s + "contact.php"}));
    EXPECT_EQ(lines(f.Memo2), (std::vector<std::string>{s + "index.htm", s + "plain.htm", "  ->Start marker not found..",
                                                        s + "sub/page.html", s + "contact.php"}));
    EXPECT_EQ(tmp.read("site/index.htm"), sw::uitest::pageAfter("index"));
    EXPECT_EQ(tmp.read("site/sub/page.html"), sw::uitest::pageAfter("page"));
    EXPECT_EQ(tmp.read("site/contact.php"), sw::uitest::pageAfter("contact"));
    // This file holds the same markers as the pages, but neither mask matches .txt, so the first
    // run must not touch it.
    EXPECT_EQ(tmp.read("site/notes.txt"), sw::uitest::pageBefore("notes"));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(errorBoxes.empty());

    // The run takes the fields as they are now, edits included.
    f.ListBox1->clear();
    f.appendMask("*.txt");
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    // One line and no pages from the first run: the memo starts empty for each run.
    EXPECT_EQ(lines(f.Memo1), std::vector<std::string>{s + "notes.txt"});
    EXPECT_EQ(tmp.read("site/notes.txt"), sw::uitest::pageAfter("notes"));
}

TEST_F(MainWindow, ModalMessageOfARunIsAnsweredAndTheRunGoesOn)
{
    TForm1& f = open();
    realBoxes();
    // index.htm is the first page the run reaches, so the box comes up before any other page has
    // been handled.
    const sw::test::LockHolder lock(tmp.file("site/index.htm"), true);
    std::vector<std::string> logAtMessage;
    std::string title, text;
    // Starts as a value the box must not have, so the check further down passes only if the
    // handler has read the real icon.
    QMessageBox::Icon icon = QMessageBox::Critical;
    QStringList buttons;
    // Set up before the click, because the open box has to be answered from inside its own event
    // loop. An ASSERT in here leaves the lambda and not the test, so the results are kept in
    // locals and checked afterwards.
    const sw::uitest::ModalAnswer answered([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle().toStdString();
        text = box->text().toStdString();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        // The lines before the message are shown when it comes.
        logAtMessage = lines(f.Memo2);
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));

    EXPECT_TRUE(answered.answered());
    // The Log says why, on the line after the page's path.
    ASSERT_EQ(logAtMessage.size(), 2u);
    EXPECT_EQ(logAtMessage[0], site + "/index.htm");
    EXPECT_EQ(logAtMessage[1], "ERR: Problem with reading your source file! (" + std::string(std::strerror(EWOULDBLOCK)) + ")");
    EXPECT_EQ(title, sw::ui::applicationTitle());
    // Pins the title to the test program's own name, so the comparison above cannot pass with two
    // empty strings.
    EXPECT_EQ(title, "ui_tests");
    EXPECT_EQ(text, "Problem with reading your source file!");
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, QStringList{QStringLiteral("OK")});
    // The run went on after the box: the other files were spliced.
    const std::string s = site + "/";
    EXPECT_EQ(lines(f.Memo1), (std::vector<std::string>{s + "sub/page.html", s + "contact.php"}));
    EXPECT_EQ(tmp.read("site/index.htm"), sw::uitest::pageBefore("index"));
    EXPECT_EQ(tmp.read("site/contact.php"), sw::uitest::pageAfter("contact"));
}

TEST_F(MainWindow, AboutMessageClosesWithEsc)
{
    TForm1& f = open();
    realBoxes();
    std::string text;
    const sw::uitest::ModalAnswer answered([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text().toStdString();
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QTest::mouseClick(f.SpeedButton4, Qt::LeftButton);
    // Checked right after the click with no wait, since the click returns only once the modal box
    // has closed.
    EXPECT_TRUE(answered.answered());
    // The version macro is a string literal joined to its neighbours at compile time, and the
    // search from position 0 tests the beginning of the text.
    EXPECT_EQ(text.rfind("Splicewright " SW_TEST_VERSION "\n", 0), 0u) << text;
    EXPECT_NE(text.find("identical across many files"), std::string::npos);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(MainWindow, ErrorOfARunReachesTheErrorBoxAndTheWindowGoesOn)
{
    TForm1& f = open();
    realBoxes();
    // The insert file has a name, so GO does not refuse it as missing from the form; the error
    // arises once the run needs the file's contents.
    f.setJob(JobSettings{site, tmp.file("missing.htm"), sw::uitest::kNavStart, sw::uitest::kNavEnd, {"*.htm?", "*.php"}});
    std::string title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttonCount = 0;
    const sw::uitest::ModalAnswer answered([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle().toStdString();
        text = box->text().toStdString();
        icon = box->icon();
        buttonCount = static_cast<int>(box->buttons().size());
        EXPECT_NE(box->button(QMessageBox::Ok), nullptr);
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    // The error box may open after the run has ended, so events are handled for up to five seconds
    // until it has been answered.
    ASSERT_TRUE(sw::uitest::handleEventsUntil([&] { return answered.answered(); }, 5000));

    EXPECT_TRUE(answered.answered());
    EXPECT_EQ(text, "File not found.");
    EXPECT_EQ(title, sw::ui::applicationTitle());
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttonCount, 1);
    // The run ended at the first file holding both markers.
    EXPECT_EQ(lines(f.Memo2), std::vector<std::string>{site + "/index.htm"});
    EXPECT_EQ(tmp.read("site/index.htm"), sw::uitest::pageBefore("index"));
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.statusLine->text().startsWith(QStringLiteral("Ended by an error: "))) << f.statusLine->text().toStdString();
    // After an error the window must be ready for another run: the button says GO again and the
    // fields are unlocked.
    EXPECT_EQ(f.Button1->text(), QStringLiteral("GO"));
    EXPECT_TRUE(f.editdir->isEnabled());
}

TEST_F(MainWindow, ClosingSavesTheFieldsAndAFailedSaveKeepsTheWindow)
{
    TForm1& f = open();
    QSignalSpy closed(&f, &TForm1::closedByUser);
    // The repeated mask shows that saving and loading keep duplicates.
    const JobSettings edited{"/srv/www/", "/srv/ins.top.htm", "<!--top start-->", "<!--top end-->", {"*.txt", "*.txt"}};
    f.setJob(edited);

    // A registry that cannot be written: its folder is a plain file.
    tmp.write("blocked", "not a folder");
    sw::plat::setRegistryFile(tmp.file("blocked/registry.reg"));
    // close() returns false when the window refuses to close. A failed save must do that, or the
    // edited fields would be lost.
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(closed.count(), 0);
    ASSERT_EQ(errorBoxes.size(), 1u);
    EXPECT_EQ(errorBoxes[0].rfind("Failed to ", 0), 0u) << errorBoxes[0];

    // Back to the fixture's own file, which storedJob() is read from after the second close.
    sw::plat::setRegistryFile(registryPath);
    EXPECT_TRUE(f.close());
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(storedJob(), edited);
    // Still the one box from the failed attempt; the successful close adds none.
    EXPECT_EQ(errorBoxes.size(), 1u);
}

TEST_F(MainWindow, SettingsComeBackByteForByte)
{
    // Bytes that are not valid UTF-8 survive the window unless edited.
    const JobSettings odd{tmp.file("caf\xe9"), "/ins.\xff.htm", "<!--\xe9 start-->", "<!--\xe9 end-->", {"*.h\xe9"}};
    // A lone \xe9 is not valid UTF-8, and \xff never occurs in it, so a plain conversion to
    // QString and back would change these bytes. When editing the literals, note that a hex escape
    // takes in all hex digits that follow it.
    storeJob(odd);
    TForm1& f = open();
    EXPECT_EQ(f.job(), odd);
    f.close();
    EXPECT_EQ(storedJob(), odd);

    // Closing hides the window without destroying it, so its fields can still be used. Changed
    // text is stored as UTF-8, which turns the single byte e9 into c3 a9, while the untouched end
    // marker keeps its original byte.
    f.Edit1->setText(QStringLiteral("<!--\u00e9 start-->"));
    EXPECT_EQ(f.job().startMarker, "<!--\xc3\xa9 start-->");
    EXPECT_EQ(f.job().endMarker, odd.endMarker);
}

} // namespace
