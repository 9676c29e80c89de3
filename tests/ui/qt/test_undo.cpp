// "Undo last run" on the real window: after a run from GO, the undo asks
// first, puts every page back byte for byte, and keeps a page edited in
// between, naming it in the Log.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/undo.h"
#include "form/mainform.h"
#include "support/testplatform.h"
#include "ui/qt/mainwindow.h"
#include "ui/qt/uitestsupport.h"

namespace {

using sw::uitest::pageAfter;
using sw::uitest::pageBefore;

class UndoWindow : public sw::uitest::SiteWindowTest {
protected:
    void SetUp() override
    {
        // The base class stores the job and makes the site. The variable is changed before open(),
        // so the window and its runs see the test's own folder.
        SiteWindowTest::SetUp();
        // The test's own journal: no other test's runs can drop it.
        if (const char* old = std::getenv("XDG_STATE_HOME"))
            m_oldState = old;
        sw::test::setEnvironment("XDG_STATE_HOME", tmp.file("state"));
    }
    void TearDown() override
    {
        // The base class destroys the window here, so the variable is put back only when no window
        // is left to use it.
        SiteWindowTest::TearDown();
        sw::test::setEnvironment("XDG_STATE_HOME", m_oldState);
    }

private:
    // The value from before the test; empty when the variable was not set.
    std::optional<std::string> m_oldState;
};

TEST_F(UndoWindow, PutsEveryPageBackAndKeepsAPageEditedInBetween)
{
    sw::ui::TForm1& f = open();
    // Nothing has run yet, so the button gives a message naming the folder and asks no question.
    f.undoButton->click();
    EXPECT_EQ(messages, std::vector<std::string>{sw::kMsgNoRunToUndo + site});
    messages.clear();

    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    ASSERT_EQ(tmp.read("site/index.htm"), pageAfter("index"));
    // Neither the old page nor what the run wrote, so putting the old bytes back would lose this
    // edit.
    const std::string edited = pageAfter("contact") + "<p>added after the run</p>\r\n";
    tmp.write("site/contact.php", edited);

    // Answered No: nothing happens.
    questionAnswer = false;
    f.undoButton->click();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(site), std::string::npos) << questions[0];
    // index.htm, sub/page.html and contact.php. plain.htm has no markers, and no stored mask takes
    // notes.txt.
    EXPECT_NE(questions[0].find("It changed 3 pages."), std::string::npos) << questions[0];
    EXPECT_FALSE(f.running());
    EXPECT_EQ(tmp.read("site/index.htm"), pageAfter("index"));

    questionAnswer = true;
    f.undoButton->setFocus();
    QTest::keyClick(f.undoButton, Qt::Key_Return); // reachable from the keyboard
    ASSERT_EQ(questions.size(), 2u);
    // The question is answered during the key press, but the pages are put back beside the window,
    // so their bytes can be checked only after this wait.
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_EQ(tmp.read("site/index.htm"), pageBefore("index"));
    EXPECT_EQ(tmp.read("site/sub/page.html"), pageBefore("page"));
    EXPECT_EQ(tmp.read("site/contact.php"), edited);

    const std::vector<std::string> changed = sw::uitest::memoLines(f.Memo1);
    EXPECT_EQ(changed, (std::vector<std::string>{site + "/index.htm", site + "/sub/page.html"}));
    const std::vector<std::string> log = sw::uitest::memoLines(f.Memo2);
    // The Log names the page first and says on the next line what happened to it. Both asserts are
    // needed before that next line can be read.
    const auto named = std::find(log.begin(), log.end(), site + "/contact.php");
    ASSERT_NE(named, log.end());
    ASSERT_NE(named + 1, log.end());
    EXPECT_EQ((named + 1)->rfind(sw::kLogUndoPageChanged, 0), 0u) << *(named + 1);
    // The kept page counts as a problem: 3 checked are 2 put back and 1 left alone.
    EXPECT_EQ(f.statusLine->text().toStdString().rfind("Undone: pages checked 3, put back 2, problems 1", 0), 0u)
        << f.statusLine->text().toStdString();
    EXPECT_TRUE(errorBoxes.empty());
}

} // namespace
