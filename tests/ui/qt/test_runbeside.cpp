// A run beside the main window: the window stays alive while it goes, Stop
// and closing end it after the page in hand, the lists and the summary match
// what splicewright-cli reports for the same job, and the window fits the
// screen.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <filesystem>
#include <memory>

#include "engine/batchrun.h"
#include "ui/qt/formutil.h"
#include "ui/qt/mainwindow.h"
#include "engine/splice.h"
#include "ui/qt/uitestsupport.h"

using sw::JobSettings;
using sw::ui::TForm1;
using sw::uitest::memoLines;

namespace fs = std::filesystem;

namespace {

class RunBeside : public sw::uitest::SiteWindowTest {
protected:
    // Starts a run with GO and holds it after its first page.
    void startHeldRun(TForm1& f, sw::uitest::RunGate& gate)
    {
        f.setRunHook(gate.hook(1));
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        ASSERT_TRUE(gate.waitUntilHeld());
    }

    std::vector<QWidget*> jobControls() const
    {
        return {form->editdir,      form->Edit1,        form->Edit2,        form->ListBox1,
                form->SpeedButton1, form->SpeedButton2, form->SpeedButton3, form->Button2};
    }
};

std::string statusText(const TForm1& f) { return f.statusLine->text().toStdString(); }

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST_F(RunBeside, WindowStaysAliveWhileARunIsHeldAndInputStartsNothing)
{
    TForm1& f = open();
    sw::uitest::RunGate gate;
    startHeldRun(f, gate);
    ASSERT_FALSE(HasFatalFailure());

    bool fired = false;
    QTimer::singleShot(20, &f, [&] { fired = true; });
    EXPECT_TRUE(sw::uitest::handleEventsUntil([&] { return fired; }, 5000));
    const std::string s = site + "/";
    // The counts reach the window while the run goes. (Its lines come as
    // their pages are committed, a batch at a time.)
    EXPECT_TRUE(sw::uitest::handleEventsUntil(
        [&] { return startsWith(statusText(f), "Mask 1 of 2 (*.htm?): pages checked 1, changed 1; "); }, 5000))
        << statusText(f);
    EXPECT_TRUE(f.running());
    EXPECT_EQ(f.Button1->text(), QStringLiteral("Stop"));
    EXPECT_TRUE(f.Button1->isEnabled());
    for (QWidget* w : jobControls())
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

    // Enter starts nothing and does not stop the run; typing reaches no field.
    for (QWidget* w : std::initializer_list<QWidget*>{f.Button1, f.Memo1, f.Edit1, f.editdir}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClicks(w, "zz");
    }
    EXPECT_EQ(f.job(), stored);

    gate.release();
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    // One whole run, not stopped.
    EXPECT_EQ(memoLines(f.Memo1), (std::vector<std::string>{s + "index.htm", s + "sub/page.html", s + "contact.php"}));
    EXPECT_EQ(memoLines(f.Memo2), (std::vector<std::string>{s + "index.htm", s + "plain.htm", sw::kLogNoStartMarker,
                                                            s + "sub/page.html", s + "contact.php"}));
    EXPECT_FALSE(f.summary().stopped);
    EXPECT_TRUE(startsWith(statusText(f), "Done: pages checked 4, changed 3, without markers 1, problems 0; ")) << statusText(f);
    EXPECT_EQ(f.Button1->text(), QStringLiteral("GO"));
    for (QWidget* w : jobControls())
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

TEST_F(RunBeside, StopEndsTheRunAfterThePageInHand)
{
    TForm1& f = open();
    sw::uitest::RunGate gate;
    startHeldRun(f, gate);
    ASSERT_FALSE(HasFatalFailure());
    // The second click on the button is Stop.
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    EXPECT_TRUE(f.running());
    gate.release();
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));

    const std::vector<std::string> log = memoLines(f.Memo2);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), sw::kLogRunStopped);
    EXPECT_EQ(memoLines(f.Memo1), splicedPages());
    EXPECT_EQ(memoLines(f.Memo1), std::vector<std::string>{site + "/index.htm"});
    EXPECT_TRUE(f.summary().stopped);
    EXPECT_TRUE(startsWith(statusText(f), "Stopped: pages checked 1, changed 1, without markers 0, problems 0; ")) << statusText(f);

    // The next GO runs the whole job again.
    f.setRunHook({});
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_EQ(splicedPages().size(), 3u);
    EXPECT_NE(memoLines(f.Memo2).back(), sw::kLogRunStopped);
    EXPECT_FALSE(f.summary().stopped);
}

TEST_F(RunBeside, StopAlsoEndsTheWalkOfAWholeDisk)
{
    TForm1& f = open();
    // A big tree that no other test's run lies in: a run on "/" would hold
    // every other run that goes meanwhile, and make it wait.
    f.setJob(JobSettings{"/usr", tmp.file("missing.htm"), sw::uitest::kNavStart, sw::uitest::kNavEnd, {"*.no-such-page"}});
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    QTest::qWait(20); // into the walk, which takes seconds
    ASSERT_TRUE(f.running());
    QElapsedTimer stopping;
    stopping.start();
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f, 60000));
    EXPECT_LT(stopping.elapsed(), 3000);
    EXPECT_EQ(memoLines(f.Memo2), std::vector<std::string>{sw::kLogRunStopped});
    EXPECT_TRUE(errorBoxes.empty());
}

TEST_F(RunBeside, ClosingOrAStopRequestDuringARunStopsItThenClosesAndSaves)
{
    enum class How { Close, StopRequest };
    for (const How how : {How::Close, How::StopRequest}) {
        SCOPED_TRACE(how == How::Close ? "close" : "stop request");
        storeJob(stored);
        std::atomic<bool> stopRequest{false};
        TForm1& f = open(&stopRequest);
        QSignalSpy closed(&f, &TForm1::closedByUser);
        const JobSettings edited{site + "/", insertFile, sw::uitest::kNavStart, sw::uitest::kNavEnd, {"*.htm?", "*.php", "*.txt"}};
        f.setJob(edited);
        sw::uitest::RunGate gate;
        startHeldRun(f, gate);
        ASSERT_FALSE(HasFatalFailure());

        if (how == How::Close)
            EXPECT_FALSE(f.close()); // not yet: the run stops first
        else
            stopRequest = true;
        QTest::qWait(300);
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(closed.count(), 0);
        gate.release();
        ASSERT_TRUE(closed.wait(10000));
        EXPECT_FALSE(f.isVisible());
        EXPECT_FALSE(f.running());
        EXPECT_EQ(memoLines(f.Memo2).back(), sw::kLogRunStopped);
        EXPECT_EQ(splicedPages().size(), 1u);
        EXPECT_EQ(storedJob(), edited);
        EXPECT_TRUE(errorBoxes.empty());
        form.reset();
        sw::uitest::makeSite(tmp);
    }

    // Without a run, a stop request closes the window as the user would.
    std::atomic<bool> stopRequest{false};
    TForm1& f = open(&stopRequest);
    QSignalSpy closed(&f, &TForm1::closedByUser);
    f.appendMask("*.idle");
    const JobSettings shown = f.job();
    stopRequest = true;
    ASSERT_TRUE(closed.wait(5000));
    EXPECT_EQ(storedJob(), shown);
}

// Copies a site and its insert file to `dest` afresh.
void freshCopy(const fs::path& from, const fs::path& dest)
{
    fs::remove_all(dest);
    fs::create_directories(dest.parent_path());
    fs::copy(from, dest, fs::copy_options::recursive);
}

struct CliRun {
    std::vector<std::string> filesChanged;
    std::vector<std::string> log;
};

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A few hundred pages in nested folders: both markers, the start marker
// only, none; LF and CR LF lines; files no mask takes.
void makeGeneratedSite(const sw::test::TempDir& dir, const std::string& name)
{
    const char* const extensions[] = {".htm", ".html", ".php", ".css", ".htmx"};
    for (int i = 0; i < 300; ++i) {
        const std::string folder = name + "/site/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/";
        const char* eol = i % 2 ? "\r\n" : "\n";
        std::string page = "<title>" + std::to_string(i) + "</title>" + eol;
        if (i % 10 != 3)
            page += std::string("<!--mymenu start-->old ") + std::to_string(i) + eol;
        if (i % 10 != 3 && i % 10 != 7)
            page += std::string("<!--mymenu end-->") + eol;
        page += std::string(static_cast<std::size_t>(i % 50) * 20, 'x') + eol;
        dir.write(folder + "p" + std::to_string(i) + extensions[i % 5], page);
    }
    dir.write(name + "/insert.txt", "<a href=\"/\">Home</a>\n<a href=\"/news/\">News</a>\n");
}

// The window walks the tree once per mask and writes CR LF and every page
// with markers; the tool walks it once for all its masks, so it runs once
// per mask here (the masks share no page), told to write as the window does.
CliRun runCli(const JobSettings& job)
{
    CliRun all;
    for (const std::string& mask : job.masks) {
        const std::vector<std::string> args{"-v",         "--line-ends=crlf", "--always-write", "--",
                                            job.startDir, job.insertFile,     job.startMarker, job.endMarker,
                                            mask};
        const auto r = sw::uitest::runProgram(SW_CLI_PATH, args, {}, 60000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // With -v the tool ends with its summary, which the window shows in
        // its status line instead of the Log.
        std::vector<std::string> log = splitLines(r.err);
        EXPECT_FALSE(log.empty());
        if (!log.empty() && log.back().find(" checked in ") != std::string::npos)
            log.pop_back();
        const std::vector<std::string> out = splitLines(r.out);
        all.filesChanged.insert(all.filesChanged.end(), out.begin(), out.end());
        all.log.insert(all.log.end(), log.begin(), log.end());
    }
    return all;
}

TEST_F(RunBeside, ListsEqualTheCommandLineToolsOutputAndTheSummaryAgreesWithThem)
{
    const fs::path examples(SW_EXAMPLES_DIR);
    const fs::path generated = fs::path(tmp.path()) / "generated";
    makeGeneratedSite(tmp, "generated");

    struct Row {
        const char* name;
        fs::path site;
        fs::path insert;
    };
    const Row rows[] = {
        {"example site", examples / "site", examples / "ins.mymenu.htm"},
        {"generated site", generated / "site", generated / "insert.txt"},
    };
    TForm1& f = open();
    const fs::path work = fs::path(tmp.path()) / "work";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const JobSettings job{(work / "site").string(), row.insert.string(), "<!--mymenu start-->", "<!--mymenu end-->",
                              {"*.htm?", "*.php"}};
        freshCopy(row.site, work / "site");
        const CliRun cli = runCli(job);
        ASSERT_FALSE(cli.filesChanged.empty());

        freshCopy(row.site, work / "site");
        f.setJob(job);
        QTest::mouseClick(f.Button1, Qt::LeftButton);
        ASSERT_TRUE(sw::uitest::waitForRunEnd(f, 60000));
        const std::vector<std::string> filesChanged = memoLines(f.Memo1);
        const std::vector<std::string> log = memoLines(f.Memo2);
        EXPECT_EQ(filesChanged, cli.filesChanged);
        EXPECT_EQ(log, cli.log);

        // Every Log line is a page's path or says what happened to the page before it.
        std::uint64_t pages = 0, noMarkers = 0;
        for (const std::string& line : log) {
            if (line == sw::kLogNoStartMarker || line == sw::kLogNoEndMarker)
                ++noMarkers;
            else
                ++pages;
        }
        const sw::RunSummary summary = f.summary();
        EXPECT_EQ(summary.checked, pages);
        EXPECT_EQ(summary.changed, filesChanged.size());
        EXPECT_EQ(summary.noMarkers, noMarkers);
        EXPECT_EQ(summary.problems, 0u);
        EXPECT_EQ(summary.checked, summary.changed + summary.noMarkers);
        EXPECT_TRUE(startsWith(statusText(f), "Done: pages checked " + std::to_string(pages) + ", changed " +
                                                  std::to_string(filesChanged.size()) + ", without markers " +
                                                  std::to_string(noMarkers) + ", problems 0; "))
            << statusText(f);
    }
}

TEST(PlaceOnScreen, TheWholeWindowIsOnA1280By1024ScreenAtEveryScale)
{
    const QRect wanted(208, 120, 710, 550);
    for (const double scale : {1.0, 1.5, 2.0}) {
        // The screen in the window's own pixels, with and without a panel
        // along the bottom.
        const int width = static_cast<int>(1280 / scale);
        const int height = static_cast<int>(1024 / scale);
        for (const QRect available : {QRect(0, 0, width, height), QRect(0, 0, width, height - 40)}) {
            SCOPED_TRACE(std::to_string(scale) + " " + std::to_string(available.height()));
            const QRect placed = sw::ui::placeOnScreen(wanted, available);
            EXPECT_TRUE(available.contains(placed));
            EXPECT_EQ(placed.size(), wanted.size().boundedTo(available.size()));
            if (available.contains(wanted)) {
                EXPECT_EQ(placed, wanted);
            }
        }
    }
    // On a second screen to the left, the window moves in from both sides.
    EXPECT_EQ(sw::ui::placeOnScreen(QRect(208, 120, 710, 550), QRect(-1024, 0, 1024, 600)), QRect(-710, 50, 710, 550));
    EXPECT_EQ(sw::ui::placeOnScreen(QRect(-2000, -50, 710, 550), QRect(-1024, 0, 1024, 768)), QRect(-1024, 0, 710, 550));
}

TEST_F(RunBeside, CutTextShowsAsToolTipAndTheInsertFileIsPlainText)
{
    const std::string markup = "/srv/<b>x</b>/ins.nav.htm";
    const std::string longPath = "/srv/" + std::string(120, 'a') + "/ins.nav.htm";
    TForm1& f = open();
    f.setJob(JobSettings{markup, markup, "<!--nav start-->", "<!--nav end-->", {}});
    EXPECT_EQ(f.Label1->textFormat(), Qt::PlainText);
    EXPECT_EQ(f.Label1->text().toStdString(), markup);
    EXPECT_TRUE(f.Label1->toolTip().isEmpty());
    EXPECT_TRUE(f.editdir->toolTip().isEmpty());

    f.setJob(JobSettings{longPath, longPath, "<!--" + std::string(40, 'n') + " start-->", "<!--nav end-->", {}});
    for (QWidget* w : std::initializer_list<QWidget*>{f.Label1, f.editdir, f.Edit1}) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text() : qobject_cast<QLineEdit*>(w)->text();
        EXPECT_EQ(w->toolTip(), text);
    }
    // The label is cut at the panel's edge.
    EXPECT_LE(f.Label1->geometry().right(), f.Panel1->width());
    EXPECT_TRUE(f.Edit2->toolTip().isEmpty());

    // Typed text that fits again takes the tip away.
    f.Edit1->setText(QStringLiteral("<!--a-->"));
    EXPECT_TRUE(f.Edit1->toolTip().isEmpty());
}

} // namespace
