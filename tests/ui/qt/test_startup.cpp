// Start-up: the creation handler with the command line, run in-process on the
// real window. The decisions behind it that need no window are tested in
// tests/form.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>

#include "settings/jobstore.h"
#include "ui/qt/mainwindow.h"
#include "os/registry.h"
#include "ui/qt/uitestsupport.h"

using sw::JobSettings;
using sw::ui::TForm1;

namespace {

std::vector<std::string> lines(const QPlainTextEdit* memo) { return sw::uitest::memoLines(memo); }

// The window's constructor loads the stored job and handles the command line, so a test has to
// arrange the registry, locks and answers to boxes before it calls start().
class StartUp : public sw::uitest::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        insertFile = sw::uitest::makeSite(tmp);
        site = tmp.file("site");
        // Differs from jobArgs() in folder, insert file and both markers, so f.job() shows whether
        // a value came from the registry or from the command line.
        stored = JobSettings{tmp.file("elsewhere"), "/stored/ins.s.htm", "<!--s start-->", "<!--s end-->", {"*.htm?", "*.php"}};
        storeJob(stored);
        // The registry file as it was before the window opened. Tests compare it afterwards to
        // prove that a command-line run stored nothing.
        storedBytes = registryBytes();
    }

    void TearDown() override
    {
        // The window must go first: it can still report through the hooks that the base class
        // removes.
        form.reset();
        WindowTest::TearDown();
    }

    // Puts the program name in front, so tests count only the real arguments. The reference is
    // good until form is reset or start() is called again.
    TForm1& start(std::vector<std::string> args)
    {
        args.insert(args.begin(), "splicewright");
        form = std::make_unique<TForm1>(args);
        return *form;
    }

    std::vector<std::string> jobArgs() const { return {site, insertFile, sw::uitest::kNavStart, sw::uitest::kNavEnd}; }

    // Compares the four pages that hold both markers, byte for byte, so a changed line end would
    // show as well.
    bool siteUntouched() const
    {
        return tmp.read("site/index.htm") == sw::uitest::pageBefore("index") &&
               tmp.read("site/sub/page.html") == sw::uitest::pageBefore("page") &&
               tmp.read("site/contact.php") == sw::uitest::pageBefore("contact") &&
               tmp.read("site/notes.txt") == sw::uitest::pageBefore("notes");
    }

    std::string insertFile;
    std::string site;
    JobSettings stored;
    std::string storedBytes;
    std::unique_ptr<TForm1> form;
};

TEST_F(StartUp, OneTwoOrThreeArgumentsAreIgnored)
{
    for (std::size_t count = 1; count <= 3; ++count) {
        SCOPED_TRACE(count);
        std::vector<std::string> args = jobArgs();
        // Cuts the four job arguments short: 1 leaves just the folder, 3 leaves out the end
        // marker.
        args.resize(count);
        TForm1& f = start(args);
        EXPECT_EQ(f.job(), stored);
        EXPECT_TRUE(f.Memo2->toPlainText().isEmpty());
        EXPECT_FALSE(sw::uitest::exitRequestedWithin(100));
        // start() builds the new window before its assignment drops the old one, so without this
        // reset two windows would exist at once.
        form.reset();
    }
    EXPECT_TRUE(siteUntouched());
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(StartUp, FourArgumentsRunWithTheStoredMasksAndEndTheProgram)
{
    // With this single mask a run can reach contact.php but not index.htm, which shows that the
    // masks came from the registry. The bytes are read again because storing rewrote the file.
    stored.masks = {"*.php"};
    storeJob(stored);
    storedBytes = registryBytes();

    TForm1& f = start(jobArgs());
    EXPECT_EQ(f.job(), (JobSettings{site, insertFile, sw::uitest::kNavStart, sw::uitest::kNavEnd, {"*.php"}}));
    // The run goes beside the window, and the end request follows it; the
    // settings given as arguments are not stored.
    EXPECT_TRUE(sw::uitest::exitRequestedWithin(10000));
    // The end request must come after the run, so nothing may still be going once the wait
    // returns.
    EXPECT_FALSE(f.running());
    EXPECT_EQ(lines(f.Memo1), std::vector<std::string>{site + "/contact.php"});
    EXPECT_EQ(tmp.read("site/contact.php"), sw::uitest::pageAfter("contact"));
    EXPECT_EQ(tmp.read("site/index.htm"), sw::uitest::pageBefore("index"));
    EXPECT_TRUE(f.statusLine->text().startsWith(QStringLiteral("Done: pages checked 1, changed 1, without markers 0, problems 0; ")))
        << f.statusLine->text().toStdString();
    EXPECT_TRUE(errorBoxes.empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(registryBytes(), storedBytes);
}

TEST_F(StartUp, SixArgumentsUseExactlyMasksFiveAndSix)
{
    std::vector<std::string> args = jobArgs();
    args.push_back("*.txt");
    args.push_back("*.html");
    TForm1& f = start(args);
    EXPECT_EQ(f.job().masks, (std::vector<std::string>{"*.txt", "*.html"}));
    EXPECT_TRUE(sw::uitest::exitRequestedWithin(10000));
    // The order follows the masks, not the folders: "*.txt" finds notes.txt first, then "*.html"
    // finds sub/page.html. The stored "*.htm?" and "*.php" are not added, so index.htm and
    // contact.php stay as they were.
    EXPECT_EQ(lines(f.Memo1), (std::vector<std::string>{site + "/notes.txt", site + "/sub/page.html"}));
    EXPECT_EQ(tmp.read("site/notes.txt"), sw::uitest::pageAfter("notes"));
    EXPECT_EQ(tmp.read("site/sub/page.html"), sw::uitest::pageAfter("page"));
    EXPECT_EQ(tmp.read("site/index.htm"), sw::uitest::pageBefore("index"));
    EXPECT_EQ(tmp.read("site/contact.php"), sw::uitest::pageBefore("contact"));
    EXPECT_EQ(registryBytes(), storedBytes);
}

TEST_F(StartUp, MissingInsertFileShowsTheErrorAndLeavesTheWindowOpenWithTheArguments)
{
    std::vector<std::string> args = jobArgs();
    // The second argument is the insert file. The folder and markers stay valid, so the run gets
    // as far as needing it.
    args[1] = tmp.file("missing.htm");
    TForm1& f = start(args);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_EQ(errorBoxes, std::vector<std::string>{"File not found."});
    const JobSettings given{site, args[1], sw::uitest::kNavStart, sw::uitest::kNavEnd, stored.masks};
    EXPECT_EQ(f.job(), given);
    // The run log so far: it stopped at the first file holding both markers.
    EXPECT_EQ(lines(f.Memo2), std::vector<std::string>{site + "/index.htm"});
    EXPECT_TRUE(siteUntouched());
    // After an error no end request may follow, so this waits a while with the event loop running
    // to catch a late one.
    EXPECT_FALSE(sw::uitest::exitRequestedWithin(300));
    EXPECT_EQ(registryBytes(), storedBytes);

    // Interactive from here on: closing stores the argument values.
    QSignalSpy closed(&f, &TForm1::closedByUser);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    EXPECT_TRUE(f.close());
    EXPECT_EQ(closed.count(), 1);
    // The masks stored now are the earlier stored ones, because four arguments bring none of their
    // own.
    EXPECT_EQ(storedJob(), given);
}

TEST_F(StartUp, StoredStartDirOfTheWrongTypeShowsItsErrorAndOpensTheWindow)
{
    {
        auto key = sw::plat::RegKey::openOrCreate(sw::kJobSettingsKey);
        // The type is what matters here, not the number. The length is given because the value
        // holds zero bytes, at which a plain C string would end after one byte.
        key.setValue("StartDir", sw::plat::kRegDword, std::string("\x2a\0\0\0", 4));
    }
    TForm1& f = start(jobArgs());
    EXPECT_EQ(errorBoxes, std::vector<std::string>{"Invalid data type for 'StartDir'"});
    // Loading stopped at its first value; the command line was skipped.
    EXPECT_EQ(f.job(), JobSettings{});
    EXPECT_EQ(f.ListBox1->count(), 0);
    EXPECT_TRUE(f.Memo2->toPlainText().isEmpty());
    EXPECT_TRUE(siteUntouched());
    EXPECT_FALSE(sw::uitest::exitRequestedWithin(300));
}

TEST_F(StartUp, ModalMessagesOfACommandLineRunWaitForTheUser)
{
    // The hooks would only collect the text and return at once. This test needs a real box that
    // holds up the run until it is answered.
    realBoxes();
    // Held until the test ends. contact.php comes last, under "*.php", so the two pages before it
    // are already spliced when the box appears.
    const sw::test::LockHolder lock(tmp.file("site/contact.php"), true);
    std::string text;
    // Must exist before start(): a modal box runs its own event loop, and the test's next line is
    // not reached until the box closes. The timer inside fires in that loop.
    const sw::uitest::ModalAnswer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text().toStdString();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // The program ends only after the box was answered and the run went on.
    TForm1& f = start(jobArgs());
    EXPECT_TRUE(sw::uitest::exitRequestedWithin(10000));
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(text, "Problem with reading your source file!");
    // The locked page is missing from the list, while the pages done before it stay in it.
    EXPECT_EQ(lines(f.Memo1), (std::vector<std::string>{site + "/index.htm", site + "/sub/page.html"}));
}

// ---- A damaged settings file is named where it went ---------------------

TEST_F(StartUp, ADamagedSettingsFileIsNamedInTheErrorBoxAfterItsText)
{
    // Replaces the job that SetUp stored, so the first value the window asks for cannot be read.
    sw::test::writeFile(registryPath, "not a registry");
    TForm1& f = start(jobArgs());

    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(registryPath).parent_path())) {
        // The name goes on after this prefix, so the file is looked up by its beginning. Exactly
        // one may exist, and it must hold the damaged bytes unchanged.
        if (entry.path().filename().string().starts_with("registry.reg.damaged-"))
            aside.push_back(entry.path().string());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(sw::test::readFile(aside[0]), "not a registry");
    EXPECT_EQ(errorBoxes, std::vector<std::string>{"Failed to get data for 'StartDir'\n"
                                                   "The damaged settings file was moved to '" +
                                                   aside[0] + "'"});
    // Loading stopped at its first value; the command line was skipped.
    EXPECT_EQ(f.job(), JobSettings{});
    EXPECT_TRUE(siteUntouched());
}

} // namespace
