// What a run does with the copy a crash left beside a page with several
// names, rewritten in place, and with files that only look like such a copy:
// a torn page is put back and spliced, an edit made since the crash is kept,
// and a copy nothing proves ours (another user's, a second link to some
// other file) is reported and never written over a page. POSIX only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/batchrun.h"
#include "os/tempname.h"
#include "os/sha256.h"
#include "os/unix/posixpage.h"
#include "support/siterun.h"
#include "support/testplatform.h"
#include "support/testsupport.h"
#include "testing/faultinject.h"

using sw::test::RecordingView;
using sw::test::TempDir;
namespace fs = std::filesystem;
namespace fault = sw::plat::testing;

namespace {

const std::string& kMenu = sw::test::kSiteMenu;
const std::string kBody(500, 'p');

std::vector<std::string> copiesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".swold-") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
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
        fault::injectFault(fault::FaultPoint::Write, EIO, -1, writes);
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
        EXPECT_EQ(summary.problems, 0u);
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
            const int fd = ::open(dir.file("site/b.htm").c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC));
            ASSERT_GE(fd, 0);
            const std::string bytes = append ? "mine\n" : edited;
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(fd);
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
        const int fd = ::open(held.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        RecordingView view;
        const sw::RunSummary summary = runOnce(view);
        ::close(fd);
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
            fault::injectFault(fault::FaultPoint::Write, EIO, -1, writes);
            RecordingView view;
            site.runOnce(view, options);
        }
        const std::string page = site.dir.read("site/a.htm");
        torn = page != oldPage && page != newPage;
    }
    ASSERT_TRUE(torn) << "no crash tore the page";
    ASSERT_EQ(copiesIn(site.dir.file("site")).size(), 1u);

    RecordingView view;
    EXPECT_EQ(site.runOnce(view, options).problems, 0u);
    for (const char* name : {"site/a.htm", "site/b.htm"})
        EXPECT_TRUE(site.dir.read(name) == newPage) << name;
    EXPECT_TRUE(copiesIn(site.dir.file("site")).empty());
}

// ---- Files that only look like a copy -----------------------------------------

struct Plant {
    const char* name;
    bool byAnotherUser; // needs root and a second user
};

void PrintTo(const Plant& p, std::ostream* os) { *os << p.name; }

class PlantedCopy : public ::testing::TestWithParam<Plant> {};

// The best forgery there is: a well-formed record naming the victim's very
// inode, whose old bytes differ from the victim's only at the start and whose
// new bytes the victim seems to begin with, so that the victim looks torn
// between the two and a run that trusted it would write the forged old bytes
// over it.
std::string forgedCopy(const std::string& victim, const std::string& bytes, std::uint64_t owner)
{
    struct stat st {};
    ::stat(victim.c_str(), &st);
    const std::string old = "EVIL" + bytes.substr(4);
    const std::string fresh = bytes.substr(0, 4) + "#";
    const sw::plat::CopyRecord record{.pageName = fs::path(victim).filename().string(),
                                      .device = static_cast<std::uint64_t>(st.st_dev),
                                      .inode = static_cast<std::uint64_t>(st.st_ino),
                                      .owner = owner,
                                      .oldSize = old.size(),
                                      .newSize = fresh.size(),
                                      .oldHash = sw::plat::sha256Hex(old),
                                      .newHash = sw::plat::sha256Hex(fresh)};
    return sw::plat::encodeCopyRecord(record) + old + fresh;
}

TEST_P(PlantedCopy, IsReportedAndNeverWrittenOverAPage)
{
    const Plant& plant = GetParam();
    const struct passwd* nobody = ::getpwnam("nobody");
    if (plant.byAnotherUser && (::geteuid() != 0 || !nobody))
        GTEST_SKIP() << "needs root and the user nobody to plant a file as another user";
    TempDir dir;
    const std::string victimBytes = "root's page, no markers\n";
    dir.write("ins.txt", kMenu);
    dir.write("site/a.htm", victimBytes);
    const std::string victim = dir.file("site/a.htm");
    const std::string planted = dir.file("site/.a.htm.swold-Ab12Cd");
    const std::string outside = dir.file("outside/file");

    if (plant.byAnotherUser) {
        // The site's folder is a sticky one that everybody may write.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.file("site").c_str(), 01777), 0);
        dir.write("forged", forgedCopy(victim, victimBytes, nobody->pw_uid));
        ASSERT_EQ(::chmod(dir.file("forged").c_str(), 0644), 0);
        const std::string command = "setpriv --reuid=nobody --regid=nogroup --clear-groups cp '" + dir.file("forged") +
                                    "' '" + planted + "' 2>&1";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "setpriv could not run cp as nobody";
        struct stat st {};
        ASSERT_EQ(::stat(planted.c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, nobody->pw_uid);
    } else {
        // A file of the run's own user outside the start folder, given a
        // second name beside the victim.
        dir.write("outside/file", forgedCopy(victim, victimBytes, ::geteuid()));
        fs::create_hard_link(outside, planted);
    }
    const std::string plantBytes = dir.read("site/.a.htm.swold-Ab12Cd");

    const sw::test::ProcessResult r =
        sw::test::runProcess(SW_CLI_PATH, {dir.file("site"), dir.file("ins.txt"), "<s>", "<e>", "*.htm"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(dir.read("site/a.htm"), victimBytes);
    EXPECT_EQ(dir.read("site/.a.htm.swold-Ab12Cd"), plantBytes) << "left as it was";
    EXPECT_NE(r.err.find(planted + ": " + sw::kLogLeftoverRefused1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(plant.byAnotherUser ? "owned by another user" : "it has other links"), std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedCopy,
                         ::testing::Values(Plant{"ByAnotherUserInAStickyFolder", true},
                                           Plant{"AsASecondLinkToAFileOutside", false}));

// A temporary file gets its page's owner, so one of another user's is ours
// beside that user's page, and not beside anybody else's.
TEST(PlantedTemp, IsRemovedOnlyBesideAPageOfItsOwner)
{
    const struct passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody to give files away";
    for (const bool pageOfNobody : {true, false}) {
        SCOPED_TRACE(pageOfNobody ? "beside a page of its owner" : "beside root's page");
        TempDir dir;
        dir.write("ins.txt", kMenu);
        dir.write("site/a.htm", "<s>old<e>");
        dir.write("site/.a.htm.swtmp-Ab12Cd", "<s>partial");
        const std::string temp = dir.file("site/.a.htm.swtmp-Ab12Cd");
        ASSERT_EQ(::chown(temp.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        if (pageOfNobody) {
            ASSERT_EQ(::chown(dir.file("site/a.htm").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        const sw::test::ProcessResult r =
            sw::test::runProcess(SW_CLI_PATH, {dir.file("site"), dir.file("ins.txt"), "<s>", "<e>", "*.htm"});
        EXPECT_EQ(r.status, pageOfNobody ? 0 : 1) << r.err;
        EXPECT_EQ(sw::test::fileExists(temp), !pageOfNobody);
        EXPECT_EQ(r.err.find(temp + ": " + sw::kLogLeftoverRefused1) != std::string::npos, !pageOfNobody) << r.err;
    }
}

} // namespace
