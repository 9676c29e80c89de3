// A page with several names is rewritten in place behind a copy of it
// (".NAME.swold-XXXXXX"), so that every name shows the new text; a crash
// while the copy is made or the page rewritten (a write that fails for good
// stands for it) leaves every name, after the next run, the old text or the
// new, and an edit made since the crash is kept. A file that only looks
// like such a copy is reported and never written over a page. The same on
// every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/batchrun.h"
#include "os/sha256.h"
#include "os/tempname.h"
#include "support/siterun.h"
#include "support/testplatform.h"
#include "support/testsupport.h"
#include "testing/faultinject.h"

using sw::test::RecordingView;
using sw::test::TempDir;
namespace fs = std::filesystem;
namespace fault = sw::plat::testing;

namespace {

const sw::test::OsErrors& os = sw::test::osErrors();
const std::string kBody(500, 'p');

std::vector<std::string> copiesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".swold-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

std::vector<std::string> leftoversIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (sw::plat::leftoverKind(entry.path().filename().string()) != sw::plat::LeftoverKind::None)
            found.push_back(entry.path().string());
    return found;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class HardLinks : public ::testing::Test, protected sw::test::SiteRun {};

TEST_F(HardLinks, EveryNameOfThePageShowsTheNewText)
{
    const std::string spliced = "<s><li>menu</li>\r\n<e>\r\n";
    dir.write("site/a.htm", "<s>old<e>");
    dir.mkdir("elsewhere");
    fs::create_hard_link(dir.file("site/a.htm"), dir.file("site/b.txt"));
    fs::create_hard_link(dir.file("site/a.htm"), dir.file("elsewhere/c.htm"));
    RecordingView view;
    EXPECT_EQ(runOnce(view).changed, 1u);
    for (const char* name : {"site/a.htm", "site/b.txt", "elsewhere/c.htm"})
        EXPECT_EQ(dir.read(name), spliced) << name;
    // Still one file: a replacement under one name would split them.
    const sw::test::FileIdentity page = sw::test::fileIdentity(dir.file("site/a.htm"));
    for (const char* name : {"site/b.txt", "elsewhere/c.htm"}) {
        const sw::test::FileIdentity other = sw::test::fileIdentity(dir.file(name));
        EXPECT_TRUE(other.device == page.device && other.inode == page.inode) << name;
    }
    EXPECT_TRUE(leftoversIn(dir.file("site")).empty());
}

// The old text between the markers, and whether the page is read and
// written a few bytes at a time as a large page is (its copy then made from
// the stream of new pieces).
struct Rewrite {
    std::string between;
    bool streamed;
};

void PrintTo(const Rewrite& r, std::ostream* os)
{
    *os << (r.between.size() > 100 ? "OldLonger" : "OldShorter") << (r.streamed ? "Streamed" : "Whole");
}

// A page with three names (two in the start folder, one outside it).
class CrashedRewrite : public ::testing::TestWithParam<Rewrite>, protected sw::test::SiteRun {
protected:
    void SetUp() override
    {
        oldPage = "<s>" + GetParam().between + "<e>\n" + kBody + "\n";
        newPage = "<s><li>menu</li>\r\n<e>\r\n" + kBody + "\r\n";
        if (GetParam().streamed) {
            options.streamAbove = 0;
            options.streamChunk = 16;
        }
        reset();
    }
    sw::RunSummary runOnce(RecordingView& view) { return SiteRun::runOnce(view, options); }
    void reset()
    {
        sw::test::removeTree(dir.file("site"));
        sw::test::removeTree(dir.file("elsewhere"));
        dir.write("site/a.htm", oldPage);
        dir.mkdir("elsewhere");
        fs::create_hard_link(dir.file("site/a.htm"), dir.file("site/b.htm"));
        fs::create_hard_link(dir.file("site/a.htm"), dir.file("elsewhere/c.htm"));
    }
    // A run whose writes go out 64 bytes at a time and stop for good after
    // `writes` of them: what a crash at that moment leaves on disk, the copy
    // made before the page was touched included.
    void crashAfter(int writes)
    {
        fault::FaultScope faults;
        fault::limitWriteSize(64);
        fault::injectFault(fault::FaultPoint::Write, os.ioFailure, -1, writes);
        RecordingView view;
        runOnce(view);
    }
    // Crashes at the first moment that leaves the page torn.
    void crashWithTornPage()
    {
        for (int writes = 0; writes < 100; ++writes) {
            reset();
            crashAfter(writes);
            const std::string page = dir.read("site/a.htm");
            if (page != oldPage && page != newPage)
                return;
        }
        FAIL() << "no crash tore the page";
    }

    std::string oldPage, newPage;
    sw::RunOptions options;
};

// The old text longer than the new one, and shorter: the rewrite then cuts
// the page at the end, or grows it as it writes.
INSTANTIATE_TEST_SUITE_P(OldLongerOrShorter, CrashedRewrite,
                         ::testing::Values(Rewrite{std::string(300, 'o'), false}, Rewrite{"old", false},
                                           Rewrite{std::string(300, 'o'), true}, Rewrite{"old", true}));

TEST_P(CrashedRewrite, AtAnyMomentTheNextRunLeavesEveryNameTheNewText)
{
    int torn = 0;
    bool complete = false; // the crash came after the rewrite: so will every later one
    for (int writes = 0; writes < 100 && !complete; ++writes) {
        SCOPED_TRACE("crash after " + std::to_string(writes) + " writes");
        reset();
        crashAfter(writes);
        const std::string page = dir.read("site/a.htm");
        complete = page == newPage;
        if (page != oldPage && page != newPage) {
            ++torn;
            ASSERT_EQ(copiesIn(dir.file("site")).size(), 1u) << "a torn page without its copy";
        }
        RecordingView view;
        const sw::RunSummary summary = runOnce(view);
        EXPECT_EQ(summary.problems, 0u) << joined(view.log);
        for (const char* name : {"site/a.htm", "site/b.htm", "elsewhere/c.htm"})
            ASSERT_EQ(dir.read(name), newPage) << name;
        EXPECT_TRUE(copiesIn(dir.file("site")).empty());
    }
    EXPECT_TRUE(complete);
    EXPECT_GT(torn, 3) << "hardly any crash hit the rewrite";
}

// Saved in place or appended to after the crash: the page keeps the edit
// under every name, the copy stays for somebody to look at, and the page is
// named as a problem.
TEST_P(CrashedRewrite, AnEditMadeAfterTheCrashIsKept)
{
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "appended" : "saved in place");
        crashWithTornPage();
        const std::string torn = dir.read("site/a.htm");
        const std::string edited = append ? torn + "mine\n" : "<s>mine<e>\n";
        {
            // Through the second name: the same file.
            std::ofstream out(dir.file("site/b.htm"), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
            out << (append ? "mine\n" : edited);
            ASSERT_TRUE(out.flush());
        }
        const std::vector<std::string> copies = copiesIn(dir.file("site"));
        ASSERT_EQ(copies.size(), 1u);

        RecordingView view;
        const sw::RunSummary summary = runOnce(view);
        for (const char* name : {"site/a.htm", "site/b.htm", "elsewhere/c.htm"})
            EXPECT_EQ(dir.read(name), edited) << name;
        EXPECT_EQ(copiesIn(dir.file("site")), copies);
        EXPECT_EQ(summary.problems, 1u);
        EXPECT_TRUE(contains(view.log, dir.file("site/a.htm")));
        EXPECT_TRUE(contains(view.log, sw::kLogLeftoverPageEdited1 + copies.front() + ")")) << view.log.size();
    }
}

// The copy outlives its page, or another run holds the copy or its page.
TEST_P(CrashedRewrite, ACopyIsRemovedOnceWhenItsPageIsGoneAndLeftQuietWhileInUse)
{
    crashWithTornPage();
    job.masks = {"*.html"}; // the copy alone: its page is no concern here
    const std::string copy = copiesIn(dir.file("site")).front();
    const std::string torn = dir.read("site/a.htm");

    for (const std::string& held : {copy, dir.file("site/a.htm")}) {
        SCOPED_TRACE("held: " + held);
        std::optional<sw::test::LockHolder> holder(std::in_place, held, true);
        RecordingView view;
        const sw::RunSummary summary = runOnce(view);
        holder.reset();
        EXPECT_TRUE(view.log.empty()) << view.log.front();
        EXPECT_EQ(summary.problems, 0u);
        EXPECT_EQ(copiesIn(dir.file("site")), std::vector<std::string>{copy});
        EXPECT_EQ(dir.read("site/a.htm"), torn);
    }

    for (const char* name : {"site/a.htm", "site/b.htm", "elsewhere/c.htm"})
        fs::remove(dir.file(name));
    RecordingView first;
    EXPECT_EQ(runOnce(first).problems, 0u);
    EXPECT_EQ(first.log, (std::vector<std::string>{copy, sw::kLogLeftoverPageGone}));
    EXPECT_TRUE(copiesIn(dir.file("site")).empty());
    RecordingView second;
    runOnce(second);
    EXPECT_TRUE(second.log.empty());
}

// A page with two names larger than the chunks its copy is written, hashed,
// compared and put back in: a crash that tears it in the middle, then a run,
// leaves both names the new text and no copy.
TEST(CrashedLargeRewrite, IsPutRightAcrossTheCopysChunks)
{
    sw::test::SiteRun site;
    const std::string body(5u << 19, 'p'); // two and a half of the copy's chunks
    const std::string oldPage = "<s>" + std::string(300, 'o') + "<e>\n" + body + "\n";
    const std::string newPage = "<s><li>menu</li>\r\n<e>\r\n" + body + "\r\n";
    sw::RunOptions options;
    options.streamAbove = 0;
    bool torn = false;
    for (int writes = 0; writes < 100 && !torn; ++writes) {
        sw::test::removeTree(site.dir.file("site"));
        site.dir.write("site/a.htm", oldPage);
        fs::create_hard_link(site.dir.file("site/a.htm"), site.dir.file("site/b.htm"));
        {
            fault::FaultScope faults;
            fault::limitWriteSize(256u << 10);
            fault::injectFault(fault::FaultPoint::Write, os.ioFailure, -1, writes);
            RecordingView view;
            site.runOnce(view, options);
        }
        const std::string page = site.dir.read("site/a.htm");
        torn = page != oldPage && page != newPage;
    }
    ASSERT_TRUE(torn) << "no crash tore the page";
    ASSERT_EQ(copiesIn(site.dir.file("site")).size(), 1u);

    RecordingView view;
    EXPECT_EQ(site.runOnce(view, options).problems, 0u) << joined(view.events);
    for (const char* name : {"site/a.htm", "site/b.htm"})
        EXPECT_TRUE(site.dir.read(name) == newPage) << name;
    EXPECT_TRUE(copiesIn(site.dir.file("site")).empty());
}

// A crash while the copy is still being made leaves it under a temporary
// name (where the system has no nameless files), cut short anywhere: the
// next run removes it and splices the page under every name.
TEST_F(HardLinks, ACopyCutShortByACrashIsRemovedByTheNextRun)
{
    dir.write("site/a.htm", "<s>old<e>");
    fs::create_hard_link(dir.file("site/a.htm"), dir.file("site/b.txt"));
    const std::string temp = dir.file("site/.a.htm.swtmp-Zz99Yy");
    sw::test::writeFile(temp, "splicewright-copy 1 12 34 0 000");
    RecordingView view;
    EXPECT_EQ(runOnce(view).problems, 0u) << joined(view.log);
    EXPECT_FALSE(sw::test::fileExists(temp));
    EXPECT_EQ(view.log, (std::vector<std::string>{temp, sw::kLogLeftoverRemoved, dir.file("site/a.htm")}));
    for (const char* name : {"site/a.htm", "site/b.txt"})
        EXPECT_EQ(dir.read(name), "<s><li>menu</li>\r\n<e>\r\n") << name;
}

// ---- Files that only look like a copy -----------------------------------------

// A forgery in the page's folder, of the run's own user: a well-formed
// record whose old bytes differ from the victim's only at the start and
// whose new bytes the victim seems to begin with, so that the victim looks
// torn between the two and a run that trusted the copy would write the
// forged old bytes over it. Each row spoils one thing a copy of ours has.
struct Forgery {
    const char* name;
    const char* why; // the reason the run gives
    bool secondLink;     // the copy is a second name of a file outside
    bool symbolicLink;   // the copy is a symbolic link to a file outside
    bool otherIdentity;  // the record names another file
    bool spoiledBytes;   // the bytes are not those the record hashed
};

void PrintTo(const Forgery& f, std::ostream* os) { *os << f.name; }

class PlantedCopy : public ::testing::TestWithParam<Forgery>, protected sw::test::SiteRun {};

TEST_P(PlantedCopy, IsReportedAndNeverWrittenOverAPage)
{
    const Forgery& f = GetParam();
    const std::string victimBytes = "the run's own page, no markers\n";
    dir.write("site/a.htm", victimBytes);
    const std::string victim = dir.file("site/a.htm");
    const std::string planted = dir.file("site/.a.htm.swold-Ab12Cd");
    sw::test::FileIdentity id = sw::test::fileIdentity(victim);
    if (f.otherIdentity)
        id.inode += 1;
    const std::string old = "EVIL" + victimBytes.substr(4);
    const std::string fresh = victimBytes.substr(0, 4) + "#";
    const sw::plat::CopyRecord record{.pageName = "a.htm",
                                      .device = id.device,
                                      .inode = id.inode,
                                      .owner = 0,
                                      .oldSize = old.size(),
                                      .newSize = fresh.size(),
                                      .oldHash = sw::plat::sha256Hex(old),
                                      .newHash = sw::plat::sha256Hex(f.spoiledBytes ? fresh + "x" : fresh)};
    const std::string forged = sw::plat::encodeCopyRecord(record) + old + fresh;
    if (f.secondLink || f.symbolicLink) {
        dir.write("outside/file", forged);
        if (f.secondLink)
            fs::create_hard_link(dir.file("outside/file"), planted);
        else if (!sw::test::makeSymlink("../outside/file", planted, false))
            GTEST_SKIP() << "this system does not let the tests make links";
    } else {
        sw::test::writeFile(planted, forged);
    }

    RecordingView view;
    const sw::RunSummary summary = runOnce(view);
    EXPECT_EQ(dir.read("site/a.htm"), victimBytes);
    EXPECT_EQ(sw::test::readFile(planted), forged) << "left as it was";
    // A link that the folder's listing shows as one is no leftover at all.
    if (f.symbolicLink && sw::test::fileLinksVisible()) {
        EXPECT_EQ(summary.problems, 0u) << joined(view.log);
        return;
    }
    EXPECT_EQ(summary.problems, 1u);
    EXPECT_TRUE(contains(view.log, planted));
    EXPECT_TRUE(contains(view.log, sw::kLogLeftoverRefused1 + std::string(f.why) + ")")) << view.log.back();
}

INSTANTIATE_TEST_SUITE_P(
    Forgeries, PlantedCopy,
    ::testing::Values(Forgery{"ASecondLinkToAFileOutside", "it has other links", true, false, false, false},
                      Forgery{"ASymbolicLinkToAFileOutside", "not a regular file", false, true, false, false},
                      Forgery{"NamingAnotherFile", "its page is another file now", false, false, true, false},
                      Forgery{"BytesNotAsRecorded", "its record does not match what it holds", false, false, false,
                              true}),
    [](const ::testing::TestParamInfo<Forgery>& info) { return std::string(info.param.name); });

} // namespace
