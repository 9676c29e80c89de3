// The preview in the window: it lists exactly the pages the command-line
// tool's --check lists, shows for the selected one the bytes its --diff
// gives, and writes nothing; GO after it writes those pages only, and a
// page edited in between is left alone and named.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/writeplan.h"
#include "form/mainform.h"
#include "ui/qt/mainwindow.h"
#include "ui/qt/previewwindow.h"
#include "ui/qt/uitestsupport.h"

using sw::JobSettings;
using sw::ui::TForm1;
using sw::uitest::memoLines;

namespace {

class Preview : public sw::uitest::SiteWindowTest {};

std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lf = text.find('\n', at);
        lines.push_back(text.substr(at, lf - at));
        at = lf == std::string::npos ? text.size() : lf + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The part of a --diff output about one file: from its "--- a/NAME" line to
// the next file's.
std::string diffOf(const std::string& all, const std::string& name)
{
    const std::size_t from = all.find("--- a/" + name + "\n");
    if (from == std::string::npos)
        return {};
    const std::size_t next = all.find("\n--- a/", from);
    return all.substr(from, next == std::string::npos ? std::string::npos : next + 1 - from);
}

TEST_F(Preview, ListsWhatCheckListsShowsWhatDiffShowsAndGoWritesJustThat)
{
    // index.htm is taken by two masks; a page with LF line breaks gets CR LF.
    JobSettings job = stored;
    job.masks = {"*.htm?", "*.php", "index.*"};
    tmp.write("site/uptodate.htm", sw::uitest::pageAfter("uptodate"));
    const std::string lfPage = std::string("<title>lf</title>\n") + sw::uitest::kNavStart + "old" +
                               sw::uitest::kNavEnd + "\n";
    tmp.write("site/lf.htm", lfPage);
    TForm1& f = open();
    f.setJob(job);

    QTest::mouseClick(f.PreviewButton, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_TRUE(splicedPages().empty()) << "a preview writes nothing";
    EXPECT_EQ(tmp.read("site/lf.htm"), lfPage);
    ASSERT_NE(f.form().preview(), nullptr);

    std::vector<std::string> args{"--line-ends=crlf", "--", site, insertFile, sw::uitest::kNavStart,
                                  sw::uitest::kNavEnd};
    args.insert(args.end(), job.masks.begin(), job.masks.end());
    args.insert(args.begin(), "--check");
    const auto check = sw::uitest::runProgram(SW_CLI_PATH, args, {}, 60000);
    EXPECT_EQ(check.exitCode, 1) << check.err; // some page would change
    args.front() = "--diff";
    const auto diff = sw::uitest::runProgram(SW_CLI_PATH, args, {}, 60000);
    ASSERT_EQ(diff.exitCode, 0) << diff.err;

    const std::vector<std::string> listed = memoLines(f.Memo1);
    EXPECT_EQ(listed.size(), 4u); // index, sub/page, contact, lf
    EXPECT_EQ(sorted(listed), sortedLines(check.out));
    EXPECT_EQ(sorted(f.form().preview()->pages()), sortedLines(check.out));

    // The line the cursor is on in Files changed is the page shown.
    for (int line = 0; line < static_cast<int>(listed.size()); ++line) {
        const std::string& path = listed[static_cast<std::size_t>(line)];
        SCOPED_TRACE(path);
        f.Memo1->setTextCursor(QTextCursor(f.Memo1->document()->findBlockByNumber(line)));
        EXPECT_EQ(f.previewWindow->selectedPage(), path);
        const std::string expected = diffOf(diff.out, path.substr(site.size() + 1));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(f.form().preview()->diff(path), expected);
        EXPECT_EQ(f.previewWindow->diff->toPlainText(), sw::ui::PreviewWindow::diffText(expected));
    }
    // A line end that changes is seen: the CR the page gets shows.
    ASSERT_TRUE(f.previewWindow->selectPage(site + "/lf.htm"));
    EXPECT_TRUE(f.previewWindow->diff->toPlainText().contains(QStringLiteral("\n+<title>lf</title>") +
                                                              QChar(0x240D) + QLatin1Char('\n')));

    // One page is edited after the preview: GO leaves it alone and says so.
    const std::string edited = sw::uitest::pageBefore("contact") + "<p>edited</p>\r\n";
    tmp.write("site/contact.php", edited);
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    EXPECT_EQ(tmp.read("site/contact.php"), edited);
    EXPECT_EQ(tmp.read("site/index.htm"), sw::uitest::pageAfter("index"));
    EXPECT_EQ(tmp.read("site/sub/page.html"), sw::uitest::pageAfter("page"));
    EXPECT_EQ(tmp.read("site/uptodate.htm"), sw::uitest::pageAfter("uptodate"));
    EXPECT_EQ(sorted(memoLines(f.Memo1)),
              sorted({site + "/index.htm", site + "/lf.htm", site + "/sub/page.html"}));
    const std::vector<std::string> log = memoLines(f.Memo2);
    const auto named = std::find(log.begin(), log.end(), sw::kLogChangedSincePreview);
    ASSERT_NE(named, log.end());
    EXPECT_EQ(*(named - 1), site + "/contact.php");
    EXPECT_EQ(f.form().runPlan(), nullptr);
    EXPECT_EQ(f.form().preview(), nullptr);
}

// A field changed after the preview drops it: GO is a normal run again.
TEST_F(Preview, ATypedMarkerDropsThePreview)
{
    TForm1& f = open();
    QTest::mouseClick(f.PreviewButton, Qt::LeftButton);
    ASSERT_TRUE(sw::uitest::waitForRunEnd(f));
    ASSERT_NE(f.form().preview(), nullptr);
    EXPECT_GT(f.previewWindow->pages->count(), 0);
    QTest::keyClick(f.Edit2, Qt::Key_End);
    QTest::keyClicks(f.Edit2, " ");
    EXPECT_EQ(f.form().preview(), nullptr);
    EXPECT_EQ(f.previewWindow->pages->count(), 0);
}

} // namespace
