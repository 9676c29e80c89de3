// Pages are regular files inside the start folder: a run never reads or
// writes through a link that leads out of it, never enters a folder that
// was swapped for a link while it ran, and never reads a device or a FIFO.
// The tool runs as a program of its own; POSIX only (links, FIFOs and
// devices as POSIX has them).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/batchrun.h"
#include "engine/splice.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

using sw::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kOld = "<s>old<e>\n";
const std::string kSpliced = "<s>menu\n<e>\n"; // the page's own line ends kept

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct CliResult {
    int status = -1; // -1: killed after the time allowed
    std::string out, err;
};

// A read of a device that never ends must fail the test, not the machine:
// the runs get a memory limit, where the sanitizers' reservations allow one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitMemory = false;
#elif defined(__has_feature)
constexpr bool kLimitMemory = !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer);
#else
constexpr bool kLimitMemory = true;
#endif
constexpr rlim_t kMemoryLimit = rlim_t{1} << 30;

void limitMemory()
{
    if (kLimitMemory) {
        const rlimit memory{kMemoryLimit, kMemoryLimit};
        ::setrlimit(RLIMIT_AS, &memory);
    }
}

// Runs the tool with standard output and error to files; `whileRunning`
// gets the path of the error file and may act on the tree meanwhile. A run
// that outlives 20 seconds is killed.
CliResult runCli(const char* binary, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 const std::function<void(const std::string&)>& whileRunning = {})
{
    TempDir io;
    const std::string outPath = io.file("out"), errPath = io.file("err");
    const sw::test::ExecLists lists(binary, args, env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        limitMemory();
        ::execve(binary, lists.argv(), lists.envp());
        ::_exit(127);
    }
    const int spawned = pid < 0 ? errno : 0;
    CliResult result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << binary;
        return result;
    }
    if (whileRunning)
        whileRunning(errPath);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.status = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

// Waits until the file holds `text` (at most 20 seconds).
bool waitForText(const std::string& path, const std::string& text)
{
    for (int i = 0; i < 2000; ++i) {
        if (slurp(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Links : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("ins.txt", "menu\n");
        dir.write("out/victim.htm", kOld);
        dir.write("site/data/real.txt", kOld);
        dir.write("site/data/real2.txt", kOld);
        dir.mkdir("site/sub");
        ASSERT_TRUE(sw::test::makeSymlink("data/real.txt", dir.file("site/inside.htm"), false));
        // Leaves the start folder on the way and comes back: inside.
        ASSERT_TRUE(sw::test::makeSymlink("../../site/data/real2.txt", dir.file("site/sub/back.htm"), false));
        ASSERT_TRUE(sw::test::makeSymlink(dir.file("out/victim.htm"), dir.file("site/outside.htm"), false));
    }
    std::vector<std::string> job(std::vector<std::string> options) const
    {
        for (const std::string& arg : {dir.file("site"), dir.file("ins.txt"), std::string("<s>"), std::string("<e>"),
                                       std::string("*.htm")})
            options.push_back(arg);
        return options;
    }
    TempDir dir;
};

TEST_F(Links, APageLinkIsFollowedOnlyToAFileInsideTheStartFolder)
{
    const std::string victim = fs::canonical(dir.file("out/victim.htm")).string();
    const CliResult r = runCli(SW_CLI_PATH, job({"-v"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(dir.read("out/victim.htm"), kOld);
    EXPECT_NE(r.err.find(dir.file("site/outside.htm") + ": ERR: A link to a file outside the start folder (" +
                         victim + "). Skipped...\n"),
              std::string::npos)
        << r.err;
    // Inside: followed, said in the log, and the links stay links.
    EXPECT_EQ(dir.read("site/data/real.txt"), kSpliced);
    EXPECT_EQ(dir.read("site/data/real2.txt"), kSpliced);
    EXPECT_NE(r.err.find("  ->A link, followed to " + dir.file("site/data/real.txt") + "\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("site/inside.htm")));
    EXPECT_TRUE(fs::is_symlink(dir.file("site/sub/back.htm")));
    EXPECT_EQ(r.out, dir.file("site/inside.htm") + "\n" + dir.file("site/sub/back.htm") + "\n");
}

TEST_F(Links, FollowLinksOutsideWritesThroughAsBefore)
{
    const CliResult r = runCli(SW_CLI_PATH, job({"--follow-links-outside"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out/victim.htm"), kSpliced);
    EXPECT_TRUE(fs::is_symlink(dir.file("site/outside.htm")));
}

// The run is held after its first page, when every folder has been listed;
// then a page and a folder are swapped for links out of the start folder.
TEST(LinkSwap, NothingOutsideTheStartFolderChanges)
{
    TempDir dir;
    dir.write("ins.txt", "menu\n");
    for (const char* page : {"site/a.htm", "site/c.htm", "site/sub/b.htm", "out/b.htm", "out/c.htm"})
        dir.write(page, kOld);
    const std::string go = dir.file("go");
    const CliResult r = runCli(
        SW_CLI_TESTING_PATH, {"-v", dir.file("site"), dir.file("ins.txt"), "<s>", "<e>", "*.htm"},
        {"SPLICEWRIGHT_TEST_HOLD_AFTER=1", "SPLICEWRIGHT_TEST_HOLD_RELEASE=" + go}, [&](const std::string& err) {
            ASSERT_TRUE(waitForText(err, "holding for a test"));
            fs::rename(dir.file("site/sub"), dir.file("moved"));
            ASSERT_TRUE(sw::test::makeSymlink(dir.file("out"), dir.file("site/sub"), true));
            fs::remove(dir.file("site/c.htm"));
            ASSERT_TRUE(sw::test::makeSymlink(dir.file("out/c.htm"), dir.file("site/c.htm"), false));
            dir.write("go", "");
        });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(dir.read("site/a.htm"), kSpliced);
    for (const char* page : {"out/b.htm", "out/c.htm", "moved/b.htm"})
        EXPECT_EQ(dir.read(page), kOld) << page;
    EXPECT_EQ(r.out, dir.file("site/a.htm") + "\n");
    EXPECT_NE(r.err.find(dir.file("site/c.htm") + ": ERR: A link to a file outside the start folder"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(dir.file("site/sub/b.htm") + ": Problem with reading your source file!"), std::string::npos)
        << r.err;
}

// Devices, FIFOs and sockets are never read: one that never ends would eat
// every byte of memory, one without a writer would wait.
TEST(Devices, ThroughALinkOrAsAFifoSkippedAtOnce)
{
    TempDir dir;
    dir.write("ins.txt", "menu\n");
    dir.write("site/page.htm", kOld);
    ASSERT_TRUE(sw::test::makeSymlink("/dev/zero", dir.file("site/zero.htm"), false));
    if (!sw::test::makeFifo(dir.file("site/pipe.htm")))
        GTEST_SKIP() << "no FIFOs on this system";
    for (const bool followOutside : {false, true}) {
        SCOPED_TRACE(followOutside);
        // The second run lists the page again.
        std::vector<std::string> args{"--always-write", dir.file("site"), dir.file("ins.txt"), "<s>", "<e>", "*.htm"};
        if (followOutside)
            args.insert(args.begin(), "--follow-links-outside");
        const CliResult r = runCli(SW_CLI_PATH, args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, dir.file("site/page.htm") + "\n");
        for (const char* page : {"site/pipe.htm", "site/zero.htm"})
            EXPECT_NE(r.err.find(dir.file(page) + ": ERR: Not a regular file (a device, a FIFO or a socket). Skipped...\n"),
                      std::string::npos)
                << r.err;
        EXPECT_TRUE(fs::is_fifo(dir.file("site/pipe.htm")));
        EXPECT_TRUE(fs::is_symlink(dir.file("site/zero.htm")));
    }
}

TEST(Devices, DevZeroItselfIsSkippedAtOnce)
{
    // A run of /dev for "zero", in a child with a memory limit, so that a
    // read of it fails the test instead of the machine.
    const auto status = sw::test::runInChild(
        [] {
            limitMemory();
            TempDir dir;
            dir.write("ins.txt", "menu\n");
            sw::JobSettings job{"/dev", dir.file("ins.txt"), "<s>", "<e>", {"zero"}};
            sw::TFindFile ff;
            ff.SetFileAttr({sw::TFileAttrKind::ffaAnyFile});
            sw::test::RecordingView view;
            const sw::RunSummary summary = sw::RunBatch(job, ff, view);
            const std::vector<std::string> expected{"/dev/zero", sw::kLogNotRegularFile};
            return summary.checked == 1 && summary.problems == 1 && view.log == expected ? 0 : 1;
        },
        20);
    EXPECT_EQ(status, 0);
}

} // namespace
