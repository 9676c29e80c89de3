// The window for a careful user: no run by a slip, the keyboard, problems
// without a storm of boxes, and lists whose paths can be opened and copied.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/splice.h"
#include "form/mainform.h"
#include "form/runsize.h"
#include "ui/qt/mainwindow.h"
#include "ui/qt/messages.h"
#include "ui/qt/unit2.h"
#include "ui/qt/uitestsupport.h"

using sw::JobSettings;
using sw::ui::TForm1;
using sw::uitest::memoLines;

namespace {

// Drives the real window with synthetic clicks and keys over a small site on disk, then checks
// both the widgets and the files. A test opens the window, sets any canned answer or hook, sends
// the event and waits for the end of the run before it reads results, because a click can return
// while the run is still going. The fixture collects messages, questions and opened paths in
// vectors that grow through a test, so later checks count earlier entries too. Where timing
// matters, a gate holds the run or a fake clock replaces waiting.
class CarefulUser : public sw::uitest::SiteWindowTest {
protected:
    // The three pages a normal run changes, in the order it reaches them. The site's plain.htm is
    // visited as well but has no start marker, so it is missing here although the status line
    // counts four pages checked.
    std::vector<std::string> allPages() const { return {site + "/index.htm", site + "/sub/page.html", site + "/contact.php"}; }
};

// The seconds at the end of the status line ("...; 1.2 s").
double statusSeconds(const TForm1& f)
{
    // The time follows the last "; ", so the search runs from the end and skips two characters;
    // atof stops at the unit, giving 1.2 for "...; 1.2 s". Without a separator the result is -1.0,
    // which a caller can tell from a real time.
    const std::string text = f.statusLine->text().toStdString();
    const std::size_t at = text.rfind("; ");
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + 2);
}

TEST_F(CarefulUser, ADoubleClickOnGoRunsTheJobOnceToTheEnd)
{
    TForm1& f = open();
    realPressClock();
    QSignalSpy runs(&f, &TForm1::runFinished);
    QTest::mouseDClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    // A click that comes a moment later is the same double-click.
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    // Waiting past the grace time gives a run wrongly started by the late click the chance to show
    // up in the count.
    QTest::qWait(sw::kRunPressGraceMs + 200);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_EQ(runs.count(), 1);
    EXPECT_FALSE(f.summary().stopped);
    EXPECT_EQ(splicedPages(), allPages());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the varying rest of the line open.
    EXPECT_EQ(f.statusLine->text().toStdString().rfind("Done: pages checked 4, changed 3,", 0), 0u)
        << f.statusLine->text().toStdString();

    // A run that takes longer is not stopped by the second click either.
    std::int64_t now = std::numeric_limits<std::int64_t>::max() / 2; // long after the runs above
    // The clock reads the local variable by reference, so changing it moves the form's time
    // without a wait. Half the maximum leaves room for the addition below.
    f.form().setClock([&] { return now; });
    // Without the gate this small run could end before the second click, which would then start a
    // new run instead of meeting a running one.
    sw::uitest::RunGate gate;
    f.setRunHook(gate.hook(1));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(gate.waitUntilHeld());
    // One millisecond short of the grace time is the last moment at which a press must still be
    // ignored.
    now += sw::kRunPressGraceMs - 1;
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    EXPECT_EQ(f.Button1->text(), QStringLiteral("Stop"));
    gate.release();
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_FALSE(f.summary().stopped);
    // The spy has been counting since the start of the test: one run from the double-click and one
    // from here.
    EXPECT_EQ(runs.count(), 2);
}

TEST_F(CarefulUser, GoWithNoInsertFileWalksNothing)
{
    TForm1& f = open();
    // The job is complete except for the insert file. The refusal must come within the click
    // itself, so nothing is waited for below.
    f.setJob(JobSettings{site, "", sw::uitest::kNavStart, sw::uitest::kNavEnd, {"*.htm?"}});
    // A run that starts replaces the Log, so this text surviving shows that none did.
    f.Memo2->setPlainText(QStringLiteral("stale"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    EXPECT_FALSE(f.running());
    EXPECT_EQ(messages, std::vector<std::string>{sw::kMsgNoInsertFile});
    EXPECT_EQ(memoLines(f.Memo2), std::vector<std::string>{"stale"});
    EXPECT_EQ(f.summary().checked, 0u);
    EXPECT_TRUE(splicedPages().empty());
}

TEST_F(CarefulUser, ARunOverAWholeDiskOrTheHomeFolderAsksFirst)
{
    TForm1& f = open();
    // Markers and mask are chosen to match nothing, so a run that started here by mistake would
    // have no page to change.
    f.setJob(JobSettings{"/", insertFile, "<!--no such start-->", "<!--no such end-->", {"*.no-such-page"}});
    f.Memo2->setPlainText(QStringLiteral("stale"));
    questionAnswer = false;
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("a whole disk"), std::string::npos) << questions[0];
    EXPECT_FALSE(f.running());
    EXPECT_EQ(memoLines(f.Memo2), std::vector<std::string>{"stale"});

    // The home folder, answered Yes, runs.
    f.form().setHomeFolder(site);
    f.setJob(stored);
    questionAnswer = true;
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_NE(questions[1].find("your whole home folder"), std::string::npos) << questions[1];
    EXPECT_EQ(splicedPages(), allPages());
}

TEST_F(CarefulUser, ARunThatFindsMoreFilesThanTheBoundAsksFirst)
{
    TForm1& f = open();
    // The small site is below the bound: no question.
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_TRUE(questions.empty());

    sw::uitest::makeSite(tmp); // the pages as they were
    // Four files match the masks, the three pages and plain.htm, so a bound of 3 is exceeded by
    // one.
    f.form().setConfirmFilesAbove(3);
    f.Memo2->setPlainText(QStringLiteral("stale"));
    questionAnswer = false;
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    // Unlike the whole-disk question, this one depends on what the run finds, so there is a run to
    // wait for. Answering No ends it as stopped, before the Log is replaced or a page written.
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_EQ(questions, std::vector<std::string>{sw::manyFilesQuestion(site, 4)});
    EXPECT_TRUE(splicedPages().empty());
    EXPECT_EQ(memoLines(f.Memo2), std::vector<std::string>{"stale"});
    EXPECT_TRUE(f.summary().stopped);

    questionAnswer = true;
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(splicedPages(), allPages());
    EXPECT_FALSE(f.summary().stopped);
}

TEST_F(CarefulUser, MasksAreAddedAndRemovedFromTheKeyboard)
{
    TForm1& f = open();
    sw::ui::TForm2 dialog(f);
    f.setMaskDialog(&dialog);
    f.ListBox1->setFocus();
    f.ListBox1->setCurrentRow(0);
    QTest::keyClick(f.ListBox1, Qt::Key_Delete);
    EXPECT_EQ(f.job().masks, std::vector<std::string>{"*.php"});

    // Insert and + open the add-mask dialog; Esc there adds nothing.
    for (const Qt::Key key : {Qt::Key_Insert, Qt::Key_Plus, Qt::Key_Insert}) {
        // Of the three rounds only the one with + confirms. The Insert rounds type *.esc and leave
        // with Esc, so that mask must never reach the list.
        const bool ok = key == Qt::Key_Plus;
        // The answer has to be in place before the key is sent, because the dialog is modal and
        // the key press does not return until it closes.
        const sw::uitest::ModalAnswer answer([&](QWidget* modal) {
            EXPECT_EQ(modal, &dialog);
            QTest::keyClicks(dialog.edtfmask, ok ? "*.inc" : "*.esc");
            QTest::keyClick(dialog.edtfmask, ok ? Qt::Key_Return : Qt::Key_Escape);
        });
        QTest::keyClick(f.ListBox1, key);
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_EQ(f.job().masks, (std::vector<std::string>{"*.php", "*.inc"}));

    // The picture buttons take the focus, and Enter presses the one that has it.
    f.SpeedButton3->setFocus();
    EXPECT_EQ(f.focusWidget(), f.SpeedButton3);
    f.ListBox1->setCurrentRow(1);
    f.SpeedButton3->setFocus();
    QTest::keyClick(f.SpeedButton3, Qt::Key_Return);
    EXPECT_EQ(f.job().masks, std::vector<std::string>{"*.php"});
    // Enter must stay with the focused picture button and not reach GO, the window's default
    // button.
    EXPECT_FALSE(f.running());
    // The dialog is a local object and the window outlives it, so the window's pointer to it is
    // cleared first.
    f.setMaskDialog(nullptr);
}

TEST_F(CarefulUser, GoShowsWhenItHasTheFocus)
{
    TForm1& f = open();
    f.Button1->setFocus();
    ASSERT_EQ(f.focusWidget(), f.Button1);
    // Both pictures show the same button with the same text, so a difference between them comes
    // from how focus is drawn.
    const QImage focused = f.Button1->grab().toImage();
    f.Edit1->setFocus();
    ASSERT_EQ(f.focusWidget(), f.Edit1);
    const QImage unfocused = f.Button1->grab().toImage();
    EXPECT_NE(focused, unfocused);
}

TEST_F(CarefulUser, OnlyTheFirstProblemOfARunOpensABoxAndTheLogSaysWhyForEach)
{
    TForm1& f = open();
    // The locks last to the end of the test, so both runs meet the same three unreadable pages;
    // plain.htm stays readable and gets its usual Log line.
    const sw::test::LockHolder a(tmp.file("site/index.htm"), true);
    const sw::test::LockHolder b(tmp.file("site/sub/page.html"), true);
    const sw::test::LockHolder c(tmp.file("site/contact.php"), true);
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_EQ(messages, std::vector<std::string>{"Problem with reading your source file!"});
    const std::string why = "ERR: Problem with reading your source file! (" + std::string(std::strerror(EWOULDBLOCK)) + ")";
    const std::string s = site + "/";
    EXPECT_EQ(memoLines(f.Memo2), (std::vector<std::string>{s + "index.htm", why, s + "plain.htm", sw::kLogNoStartMarker,
                                                            s + "sub/page.html", why, s + "contact.php", why}));
    EXPECT_NE(f.statusLine->text().toStdString().find("problems 3;"), std::string::npos)
        << f.statusLine->text().toStdString();

    // The next run may show its first box again.
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    // Two runs with three problems each make six problems but two boxes.
    EXPECT_EQ(messages.size(), 2u);
}

TEST_F(CarefulUser, TheTimeOfARunLeavesOutItsOpenBox)
{
    TForm1& f = open();
    const sw::test::LockHolder lock(tmp.file("site/index.htm"), true);
    // This takes the place of the fixture's hook, so it has to record the text itself. If the 1.5
    // seconds were counted, the time would break the limit of 1.0 below.
    sw::ui::setShowMessageHook([&](const std::string& text) {
        messages.push_back(text);
        QTest::qWait(1500); // the user reads the box
    });
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    ASSERT_EQ(messages.size(), 1u);
    const double seconds = statusSeconds(f);
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 1.0) << f.statusLine->text().toStdString();
}

TEST_F(CarefulUser, PathsInTheListsOpenWithADoubleClickOrEnterAndTheirMenuCopiesThem)
{
    TForm1& f = open();
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    const std::string s = site + "/";

    // A double-click on the second line of Files changed.
    const QTextBlock second = f.Memo1->document()->findBlockByNumber(1);
    QTextCursor cursor(second);
    const QPoint at = f.Memo1->cursorRect(cursor).center();
    // The position comes from cursorRect, which is in viewport coordinates, so the click goes to
    // the viewport and not to the memo.
    QTest::mouseDClick(f.Memo1->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(opened, std::vector<std::string>{s + "sub/page.html"});

    // Enter on a Log line: a path opens, the other lines open nothing.
    opened.clear();
    for (int line : {0, 2, 3}) {
        f.Memo2->setFocus();
        f.Memo2->setTextCursor(QTextCursor(f.Memo2->document()->findBlockByNumber(line)));
        QTest::keyClick(f.Memo2, Qt::Key_Return);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{s + "index.htm", s + "sub/page.html"}));
    EXPECT_FALSE(f.running());

    // The menu opens the page and its folder, and copies its path, or those
    // of the lines selected.
    auto action = [](QMenu& menu, const char* text) -> QAction* {
        for (QAction* a : menu.actions())
            if (a->text() == QLatin1String(text))
                return a;
        return nullptr;
    };
    opened.clear();
    // The text cursor moves to the first line with nothing selected, so the menu has to take its
    // page from the point, which lies on the second line.
    f.Memo1->setTextCursor(QTextCursor(f.Memo1->document()));
    std::unique_ptr<QMenu> menu = f.listMenu(f.Memo1, at);
    for (const char* text : {"Open", "Open Containing Folder", "Copy Path"}) {
        QAction* a = action(*menu, text);
        ASSERT_NE(a, nullptr) << text;
        EXPECT_TRUE(a->isEnabled()) << text;
        a->trigger();
    }
    EXPECT_EQ(opened, (std::vector<std::string>{s + "sub/page.html", site + "/sub"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), s + "sub/page.html\n");

    f.Memo2->selectAll();
    // The point lies on the "marker not found" note while the whole Log is selected: copying
    // follows the selection and drops the note, while the two Open entries follow the line under
    // the point.
    menu = f.listMenu(f.Memo2, f.Memo2->cursorRect(QTextCursor(f.Memo2->document()->findBlockByNumber(2))).center());
    QAction* copy = action(*menu, "Copy Paths");
    ASSERT_NE(copy, nullptr);
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              s + "index.htm\n" + s + "plain.htm\n" + s + "sub/page.html\n" + s + "contact.php\n");
    // On a line that names no page, there is nothing to open.
    EXPECT_FALSE(action(*menu, "Open")->isEnabled());
    EXPECT_FALSE(action(*menu, "Open Containing Folder")->isEnabled());
}

TEST_F(CarefulUser, TheLineEndsCheckBoxIsSavedLoadedAndLockedDuringARun)
{
    JobSettings keep = stored;
    keep.lineEnds = sw::LineEnds::Keep;
    // Stored before the window opens, since the window takes its fields from the stored job.
    storeJob(keep);
    TForm1& f = open();
    EXPECT_TRUE(f.keepLineEnds->isChecked());
    EXPECT_EQ(f.keepLineEnds->text(), QStringLiteral("Keep each file's line ends"));
    EXPECT_EQ(f.job(), keep);

    sw::uitest::RunGate gate;
    f.setRunHook(gate.hook(1));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(gate.waitUntilHeld());
    EXPECT_FALSE(f.keepLineEnds->isEnabled());
    gate.release();
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_TRUE(f.keepLineEnds->isEnabled());

    // Space unticks it; closing saves it.
    f.keepLineEnds->setFocus();
    QTest::keyClick(f.keepLineEnds, Qt::Key_Space);
    EXPECT_FALSE(f.keepLineEnds->isChecked());
    EXPECT_TRUE(f.close());
    EXPECT_EQ(storedJob().lineEnds, sw::LineEnds::CrLf);
}

} // namespace
