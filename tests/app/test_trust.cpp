// What a run must never do to a site, shown with real faults: lose another
// program's edits, wipe menus through the insert file, widen or drop a
// page's permissions, split hard links, leave files behind after a crash,
// or hide a failed batch. POSIX only: the faults are POSIX ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "engine/batchrun.h"
#include "testing/faultinject.h"
#include "engine/batchpipeline.h"
#include "engine/splice.h"
#include "support/siterun.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

using sw::test::RecordingView;
using sw::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string& kMenu = sw::test::kSiteMenu;
const std::string kSpliced = "<s><li>menu</li>\r\n<e>\r\n";

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p))
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

std::vector<std::string> leftoversUnder(const std::string& root)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".swtmp-") != std::string::npos || name.find(".swold-") != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

class Trust : public ::testing::Test, protected sw::test::SiteRun {};

// A second process appends numbered lines to the pages while runs go on;
// every line it wrote must be in a page at the end.
void appendUntilKilled(const std::vector<std::string>& pages, bool withLock, int reportFd)
{
    long n = 0;
    static volatile sig_atomic_t stopped = 0;
    ::signal(SIGTERM, [](int) { stopped = 1; });
    while (!stopped) {
        const std::string& page = pages[static_cast<std::size_t>(n) % pages.size()];
        const std::string line = "line " + std::to_string(n + 1) + "\n";
        for (;;) {
            const int fd = ::open(page.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0)
                ::_exit(3);
            if (withLock) {
                ::flock(fd, LOCK_EX);
                // The page may have been replaced while we waited.
                struct stat byFd {}, byName {};
                ::fstat(fd, &byFd);
                if (::stat(page.c_str(), &byName) != 0 || byName.st_ino != byFd.st_ino) {
                    ::close(fd);
                    continue;
                }
            }
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                ::_exit(4);
            ::close(fd);
            break;
        }
        ++n;
        ::usleep(100);
    }
    if (::write(reportFd, &n, sizeof n) != sizeof n)
        ::_exit(5);
    ::_exit(0);
}

TEST_F(Trust, NoEditOfAnotherProgramIsLost)
{
    std::vector<std::string> pages;
    const std::string filler(64 * 1024, 'x');
    for (int i = 0; i < 10; ++i) {
        dir.write("site/p" + std::to_string(i) + ".htm", "<s>old<e>\n" + filler + "\n");
        pages.push_back(dir.file("site/p" + std::to_string(i) + ".htm"));
    }
    for (bool withLock : {true, false}) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            appendUntilKilled(pages, withLock, report[1]);
        for (int round = 0; round < 15; ++round) {
            RecordingView view;
            runOnce(view);
        }
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        long written = 0;
        ASSERT_EQ(::read(report[0], &written, sizeof written), static_cast<ssize_t>(sizeof written));
        ::close(report[0]);
        ::close(report[1]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_GT(written, 100) << "the appender hardly ran";

        std::set<long> seen;
        const std::regex numbered("line ([0-9]+)");
        for (const std::string& page : pages) {
            const std::string text = sw::test::readFile(page);
            for (auto it = std::sregex_iterator(text.begin(), text.end(), numbered); it != std::sregex_iterator(); ++it)
                seen.insert(std::stol((*it)[1]));
        }
        std::vector<long> lost;
        for (long k = 1; k <= written; ++k)
            if (!seen.count(k))
                lost.push_back(k);
        EXPECT_TRUE(lost.empty()) << (withLock ? "with" : "without") << " flock: " << lost.size() << " of "
                                  << written << " lines lost, the first " << lost.front();
        for (const std::string& page : pages) // start the next round from clean pages
            sw::test::writeFile(page, "<s>old<e>\n" + filler + "\n");
    }
}

TEST_F(Trust, InsertFileFromAPipeReachesEveryPage)
{
    for (int i = 0; i < 5; ++i)
        dir.write("site/p" + std::to_string(i) + ".htm", "<s>old<e>");
    const std::string fifo = dir.file("menu.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const bool ok = fd >= 0 && ::write(fd, kMenu.data(), kMenu.size()) == static_cast<ssize_t>(kMenu.size());
        ::_exit(ok ? 0 : 1);
    }
    job.insertFile = fifo;
    RecordingView view;
    const sw::RunSummary summary = runOnce(view);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(summary.changed, 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dir.read("site/p" + std::to_string(i) + ".htm"), kSpliced) << i;
}

TEST_F(Trust, AnEndlessInsertFileEndsTheRunBeforeAnyPageChanges)
{
    dir.write("site/a.htm", "<s>old<e>");
    job.insertFile = "/dev/zero";
    RecordingView view;
    try {
        runOnce(view);
        FAIL() << "the run went on";
    } catch (const sw::AppError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 64 MiB"), std::string::npos) << e.what();
    }
    EXPECT_EQ(dir.read("site/a.htm"), "<s>old<e>");
}

TEST_F(Trust, AnInsertFileSavedDuringTheRunNeverGivesAnEmptyMenu)
{
    const std::string menuA = std::string(2000, 'A') + "\n", menuB = std::string(3000, 'B') + "\n";
    for (int i = 0; i < 40; ++i)
        dir.write("site/p" + std::to_string(i) + ".htm", "<s>old<e>");
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // An editor that saves in place: truncate, then write in pieces.
            for (int k = 0;; ++k) {
                const std::string& menu = k % 2 ? menuA : menuB;
                const int fd = ::open(job.insertFile.c_str(), O_WRONLY | O_TRUNC);
                for (std::size_t at = 0; at < menu.size(); at += 500) {
                    if (::write(fd, menu.data() + at, std::min<std::size_t>(500, menu.size() - at)) < 0)
                        ::_exit(1);
                    ::usleep(200);
                }
                ::close(fd);
                ::usleep(300000);
            }
        }
        RecordingView view;
        runOnce(view);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        for (int i = 0; i < 40; ++i) {
            const std::string page = dir.read("site/p" + std::to_string(i) + ".htm");
            const bool whole = page == "<s>" + menuA.substr(0, menuA.size() - 1) + "\r\n<e>\r\n" ||
                               page == "<s>" + menuB.substr(0, menuB.size() - 1) + "\r\n<e>\r\n";
            EXPECT_TRUE(whole) << "round " << round << " page " << i << " holds " << page.size() << " bytes";
        }
    }
}

TEST_F(Trust, PermissionsAclsAndAttributesAreKept)
{
    dir.write("site/a.htm", "<s>old<e>");
    const std::string page = dir.file("site/a.htm");
    ::chmod(page.c_str(), 0640);
    const bool acl = run("setfacl -m u:nobody:r--,g::r--,m::rw- '" + page + "' 2>&1").empty();
    const bool attr = ::setxattr(page.c_str(), "user.origin", "kept", 4, 0) == 0;
    if (!acl && !attr)
        GTEST_SKIP() << "this file system has neither ACLs nor user attributes";
    const std::string aclBefore = run("getfacl -n '" + page + "' 2>/dev/null");
    struct stat before {};
    ::stat(page.c_str(), &before);

    RecordingView view;
    EXPECT_EQ(runOnce(view).changed, 1u);
    EXPECT_EQ(dir.read("site/a.htm"), kSpliced);
    struct stat after {};
    ::stat(page.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (acl) {
        EXPECT_EQ(run("getfacl -n '" + page + "' 2>/dev/null"), aclBefore);
    }
    if (attr) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(page.c_str(), "user.origin", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
}

// A file capability: revision 2, effective, permitting CAP_NET_RAW (13).
const std::uint32_t kCapability[5] = {0x02000001u, 1u << 13, 0, 0, 0};

std::string capabilityOf(const std::string& path)
{
    char buffer[64];
    const ssize_t n = ::getxattr(path.c_str(), "security.capability", buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

bool giveCapability(const std::string& path)
{
    return ::setxattr(path.c_str(), "security.capability", kCapability, sizeof kCapability, 0) == 0;
}

// A file capability, which any write to a file clears, on a page with one
// name (replaced by a new file) and with two (rewritten in place): the page
// keeps it where the run may set it; a run that may not leaves the page
// alone under every name and names it, as for an ACL.
TEST_F(Trust, AFileCapabilityIsKeptOrThePageLeftAloneAndNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a page a file capability";
    const std::string page = dir.file("site/a.htm");
    for (const bool twoNames : {false, true}) {
        SCOPED_TRACE(twoNames ? "two names" : "one name");
        // Each case from a page of root's with no other name.
        ::unlink(dir.file("other.htm").c_str());
        ::unlink(page.c_str());
        dir.write("site/a.htm", "<s>old<e>");
        for (const std::string& path : {dir.path(), dir.file("site")})
            ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
        if (twoNames) {
            ASSERT_EQ(::link(page.c_str(), dir.file("other.htm").c_str()), 0);
        }
        if (!giveCapability(page))
            GTEST_SKIP() << "this file system takes no file capability: " << std::strerror(errno);
        const std::string before = capabilityOf(page);
        RecordingView view;
        EXPECT_EQ(runOnce(view).changed, 1u);
        EXPECT_EQ(dir.read("site/a.htm"), kSpliced);
        if (twoNames) {
            EXPECT_EQ(dir.read("other.htm"), kSpliced);
        }
        EXPECT_EQ(capabilityOf(page), before);

        // The same page as another user's, run by that user: given away
        // first, since a change of owner clears the capability too.
        dir.write("site/a.htm", "<s>old<e>");
        for (const std::string& path : {dir.path(), dir.file("site"), page})
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ASSERT_TRUE(giveCapability(page));
        const auto log = sw::test::runWithoutRoot([&] {
            RecordingView other;
            runOnce(other);
            std::string lines;
            for (const std::string& line : other.log)
                lines += line + "\n";
            return lines;
        });
        ASSERT_TRUE(log.has_value());
        const std::string why = twoNames ? "could not keep the file capabilities (" + std::string(std::strerror(EPERM)) + ")"
                                         : "could not keep the extended attributes (" + std::string(std::strerror(EPERM)) + ")";
        EXPECT_EQ(*log, page + "\nERR: Could not write the file (" + why + "). File left unchanged...\n");
        EXPECT_EQ(dir.read("site/a.htm"), "<s>old<e>");
        if (twoNames) {
            EXPECT_EQ(dir.read("other.htm"), "<s>old<e>");
        }
        EXPECT_EQ(capabilityOf(page), before);
    }
}

// A folder's default ACL must not reach a page that had no ACL: that would
// widen who may write it.
TEST_F(Trust, APageWithoutAnAclGetsNoneFromItsFolder)
{
    dir.write("site/a.htm", "<s>old<e>");
    const std::string page = dir.file("site/a.htm");
    ::chmod(page.c_str(), 0640);
    if (!run("setfacl -d -m u:nobody:rwx '" + dir.file("site") + "' 2>&1").empty())
        GTEST_SKIP() << "this file system has no ACLs";
    const std::string before = run("getfacl -n '" + page + "' 2>/dev/null");
    RecordingView view;
    EXPECT_EQ(runOnce(view).changed, 1u);
    EXPECT_EQ(dir.read("site/a.htm"), kSpliced);
    EXPECT_EQ(run("getfacl -n '" + page + "' 2>/dev/null"), before);
    struct stat after {};
    ::stat(page.c_str(), &after);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// A page with hard links, and the copy a crash left beside one rewritten in
// place, are looked at in engine/replace/test_crashedrewrite.cpp.
TEST_F(Trust, LeftoversOfACrashAreCleanedUpNeverSpliced)
{
    // A temporary file, as a crash just before its rename leaves it.
    dir.write("site/.b.htm.swtmp-Zz99Yy", "<s>partial");
    dir.write("site/b.htm", "<s>old<e>");
    job.masks = {"*"};
    RecordingView view;
    runOnce(view);
    EXPECT_TRUE(leftoversUnder(dir.path()).empty());
    EXPECT_EQ(dir.read("site/b.htm"), kSpliced);
    EXPECT_EQ(view.filesChanged, (std::vector<std::string>{dir.file("site/b.htm")}));
    EXPECT_EQ(view.log, (std::vector<std::string>{dir.file("site/.b.htm.swtmp-Zz99Yy"), sw::kLogLeftoverRemoved,
                                                  dir.file("site/b.htm")}));
}

TEST_F(Trust, AFailedBatchSyncLeavesEveryPageOfTheBatchOriginalAndNamed)
{
    for (int i = 0; i < 6; ++i)
        dir.write("site/p" + std::to_string(i) + ".htm", "<s>old<e>");
    sw::plat::testing::FaultScope faults;
    sw::plat::testing::injectFault(sw::plat::testing::FaultPoint::BatchSync, EIO, 1);
    RecordingView view;
    const sw::RunSummary summary = runOnce(view);
    EXPECT_EQ(summary.changed, 0u);
    EXPECT_EQ(summary.problems, 6u);
    EXPECT_TRUE(view.filesChanged.empty());
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dir.read("site/p" + std::to_string(i) + ".htm"), "<s>old<e>");
        expected.push_back(dir.file("site/p" + std::to_string(i) + ".htm"));
        expected.push_back("ERR: Could not write the file (Input/output error). File left unchanged...");
    }
    EXPECT_EQ(view.log, expected) << "each page named, in its place";
    EXPECT_TRUE(leftoversUnder(dir.path()).empty());

    // The next batch goes through.
    RecordingView again;
    EXPECT_EQ(runOnce(again).changed, 6u);
}

// Another program appends to `page` once the run has read and spliced
// `after` pages, the last of them `page`.
class AppendsAfterSplice : public RecordingView {
public:
    std::string page;
    std::uint64_t after = 1;
    void progress(const sw::RunSummary& soFar) override
    {
        if (soFar.checked == after && !done) {
            done = true;
            const int fd = ::open(page.c_str(), O_WRONLY | O_APPEND);
            if (fd >= 0) {
                [[maybe_unused]] ssize_t n = ::write(fd, "edit", 4);
                ::close(fd);
            }
        }
    }
    bool done = false;
};

// A page that changed between its read and its replacement is read again
// and replaced alone, with the change in it; its lines come again where the
// run is then, after a line that says so.
TEST_F(Trust, APageChangedBeforeItsReplacementIsTriedAgainWithTheChange)
{
    dir.write("site/a.htm", "<s>old<e>");
    dir.write("site/b.htm", "<s>old<e>");
    AppendsAfterSplice view;
    view.page = dir.file("site/a.htm");
    const sw::RunSummary summary = runOnce(view);
    EXPECT_EQ(dir.read("site/a.htm"), "<s><li>menu</li>\r\n<e>edit\r\n");
    EXPECT_EQ(dir.read("site/b.htm"), kSpliced);
    EXPECT_EQ(summary.changed, 2u);
    EXPECT_EQ(summary.problems, 0u);
    EXPECT_EQ(view.log, (std::vector<std::string>{dir.file("site/a.htm"), sw::kLogPageRetried, dir.file("site/b.htm"),
                                                  dir.file("site/a.htm")}));
    EXPECT_EQ(view.filesChanged, (std::vector<std::string>{dir.file("site/b.htm"), dir.file("site/a.htm")}));
}

// The same at the end of a batch of many pages, with the page under a
// second mask too: it is let go at once, read again with the change, and
// read once more under the second mask.
TEST_F(Trust, APageLeftAloneIsReadAgainAtOnce)
{
    constexpr int kOthers = 200;
    for (int i = 0; i < kOthers; ++i)
        dir.write("site/p" + std::to_string(1000 + i) + ".htm", "<s>old<e>");
    dir.write("site/z.htm", "<s>old<e>");
    job.masks = {"*.htm", "z.*"};
    AppendsAfterSplice view;
    view.page = dir.file("site/z.htm");
    view.after = kOthers + 1;
    const sw::RunSummary summary = runOnce(view);
    EXPECT_EQ(dir.read("site/z.htm"), "<s><li>menu</li>\r\n<e>edit\r\n");
    EXPECT_EQ(dir.read("site/p1000.htm"), kSpliced);
    EXPECT_EQ(summary.changed, kOthers + 2u);
    EXPECT_EQ(summary.problems, 0u);
    ASSERT_GE(view.log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(view.log.end() - 3, view.log.end()),
              (std::vector<std::string>{sw::kLogPageRetried, dir.file("site/z.htm"), dir.file("site/z.htm")}));
}

// A program that appends to five large pages every 0.2 s while ten runs go
// on: practically every run gets its menu into every page, and no appended
// line is lost.
TEST(TrustCli, PagesAppendedToDuringRunsGetTheirMenuAndKeepEveryLine)
{
    TempDir dir;
    constexpr int kPages = 5, kRuns = 10;
    std::string filler;
    while (filler.size() < (4u << 20))
        filler += std::string(99, 'f') + "\n";
    std::vector<std::string> pages;
    for (int i = 0; i < kPages; ++i) {
        dir.write("site/p" + std::to_string(i) + ".htm", "<s>old<e>\n" + filler);
        pages.push_back(dir.file("site/p" + std::to_string(i) + ".htm"));
    }
    const pid_t appender = ::fork();
    ASSERT_GE(appender, 0);
    if (appender == 0) {
        // Each line opened, appended and closed by name, as a shell's >>.
        for (long n = 1;; ++n) {
            for (const std::string& page : pages) {
                const std::string line = "appended " + std::to_string(n) + "\n";
                const int fd = ::open(page.c_str(), O_WRONLY | O_APPEND);
                if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    ::_exit(3);
                ::close(fd);
            }
            ::usleep(200000);
        }
    }
    int done = 0;
    for (int run = 0; run < kRuns; ++run) {
        const std::string menu = "menu " + std::to_string(run);
        dir.write("ins.txt", menu + "\n");
        const sw::test::ProcessResult r =
            sw::test::runProcess(SW_CLI_PATH, {dir.file("site"), dir.file("ins.txt"), "<s>", "<e>", "*.htm"});
        EXPECT_TRUE(r.status == 0 || r.err.find(sw::kLogPageChanged) != std::string::npos) << r.err;
        for (const std::string& page : pages)
            done += sw::test::readFile(page).starts_with("<s>" + menu + "\n<e>"); // the page's own LF
        // A run may take less than the appender's pause: wait one pause, so
        // that the ten runs span enough appends whatever the machine's speed.
        ::usleep(200000);
    }
    ::kill(appender, SIGKILL);
    int status = 0;
    ::waitpid(appender, &status, 0);
    EXPECT_GE(done, kPages * kRuns * 9 / 10) << "page updates done of " << kPages * kRuns;
    RecordProperty("PageUpdatesDone", done);
    for (const std::string& page : pages) {
        const std::string text = sw::test::readFile(page);
        // Every line from the first to the last one there, in order.
        long expected = 1;
        for (std::size_t at = 0; (at = text.find("appended ", at)) != std::string::npos; ++expected) {
            at += 9;
            const long n = std::strtol(text.c_str() + at, nullptr, 10);
            ASSERT_EQ(n, expected) << page << " lost a line";
        }
        EXPECT_GT(expected, 10) << page;
    }
}

// splicewright-cli killed at random moments of a run over a generated site:
// every page is its old or its new version. The new contents have no name
// until the instant before their rename, so a kill leaves a temporary file
// only in that instant, and the next run removes it.
TEST(TrustCli, KillAtAnyMomentLeavesEveryPageWholeAndTheNextRunCleansUp)
{
    TempDir dir;
    const std::string oldPage = "<s>old<e>\n" + std::string(20000, 'p') + "\n";
    // The tool keeps a page's own line ends.
    const std::string newPage = "<s><li>menu</li>\n<e>\n" + std::string(20000, 'p') + "\n";
    dir.write("ins.txt", kMenu);
    std::mt19937 random(12345);
    std::size_t leftAfterKill = 0;
    for (int kill = 0; kill < 20; ++kill) {
        sw::test::removeTree(dir.file("site"));
        for (int i = 0; i < 600; ++i)
            dir.write("site/d" + std::to_string(i % 12) + "/p" + std::to_string(i) + ".htm", oldPage);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(SW_CLI_PATH, SW_CLI_PATH, dir.file("site").c_str(), dir.file("ins.txt").c_str(), "<s>", "<e>",
                    "*.htm", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        int changed = 0;
        for (int i = 0; i < 600; ++i) {
            const std::string page = dir.read("site/d" + std::to_string(i % 12) + "/p" + std::to_string(i) + ".htm");
            ASSERT_TRUE(page == oldPage || page == newPage) << "kill " << kill << ": page " << i << " is damaged";
            changed += page == newPage;
        }
        leftAfterKill += leftoversUnder(dir.file("site")).size();
        (void)changed;
    }
    EXPECT_LE(leftAfterKill, 3u) << "temporary files left by 20 kills";
    RecordProperty("TemporaryFilesLeftBy20Kills", static_cast<int>(leftAfterKill));
    // The next run puts everything right.
    const sw::test::ProcessResult r =
        sw::test::runProcess(SW_CLI_PATH, {dir.file("site"), dir.file("ins.txt"), "<s>", "<e>", "*.htm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(leftoversUnder(dir.file("site")).empty());
    for (int i = 0; i < 600; ++i)
        EXPECT_EQ(dir.read("site/d" + std::to_string(i % 12) + "/p" + std::to_string(i) + ".htm"), newPage) << i;
}

// A file system that fills up in the middle of a batch.
TEST(TrustCli, AFullDiskNamesEveryUnwrittenPageAndListsOnlyTheWrittenOnes)
{
    TempDir dir;
    const std::string mount = dir.file("small");
    sw::test::writeFile(dir.file("ins.txt"), kMenu);
    fs::create_directories(mount);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount};
    // Ten pages of 20 KB: the first replacements fit beside them, the rest
    // do not.
    const std::string page = "<s>old<e>\n" + std::string(20000, 'q') + "\n";
    for (int i = 0; i < 10; ++i)
        sw::test::writeFile(mount + "/p" + std::to_string(i) + ".htm", page);
    sw::test::writeFile(mount + "/fill", std::string(256 * 1024 - 11 * 20480, 'f'));
    const sw::test::ProcessResult r =
        sw::test::runProcess(SW_CLI_PATH, {mount, dir.file("ins.txt"), "<s>", "<e>", "*.htm"});
    EXPECT_EQ(r.status, 1);
    int written = 0, unwritten = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string path = mount + "/p" + std::to_string(i) + ".htm";
        const std::string now = sw::test::readFile(path);
        const bool listed = r.out.find(path + "\n") != std::string::npos;
        const bool named = r.err.find(path + ": ") != std::string::npos &&
                           r.err.find("No space left on device") != std::string::npos;
        if (now == page) {
            ++unwritten;
            EXPECT_FALSE(listed) << path;
            EXPECT_TRUE(named) << path << "\n" << r.err;
        } else {
            ++written;
            EXPECT_TRUE(listed) << path;
        }
    }
    EXPECT_GT(unwritten, 0) << "the disk never filled";
    EXPECT_TRUE(leftoversUnder(mount).empty());
}

} // namespace
