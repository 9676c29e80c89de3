// splicewright-cli as a user runs it: output streams, exit status and the
// bytes of the files, on a small tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport.h"

using sw::test::TempDir;

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool with no standard input and captures both output streams.
Result runCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(SW_CLI_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(SW_CLI_PATH, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    Result r;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("ins.htm", "<li>menu</li>\n");
        dir.write("site/index.htm", "<p>\n<!--mymenu start-->old<!--mymenu end-->\n</p>\n");
        dir.write("site/news/a b.html", "<!--mymenu start--><!--mymenu end-->");
        dir.write("site/plain.htm", "no markers\n");
        dir.write("site/half.php", "<!--mymenu start-->\n");
        dir.write("site/x.css", "<!--mymenu start--><!--mymenu end-->");
    }
    std::vector<std::string> job(std::vector<std::string> masks) const
    {
        std::vector<std::string> a{site(), dir.file("ins.htm"), "<!--mymenu start-->", "<!--mymenu end-->"};
        a.insert(a.end(), masks.begin(), masks.end());
        return a;
    }
    std::string site() const { return dir.file("site"); }
    TempDir dir;
};

TEST_F(Cli, ChangedFilesOnStdoutLogOnlyWithVerbose)
{
    Result r = runCli(job({"*.htm?", "*.php"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, site() + "/index.htm\n" + site() + "/news/a b.html\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("site/index.htm"), "<p>\r\n<!--mymenu start--><li>menu</li>\r\n<!--mymenu end-->\r\n</p>\r\n");
    EXPECT_EQ(dir.read("site/news/a b.html"), "<!--mymenu start--><li>menu</li>\r\n<!--mymenu end-->\r\n");
    EXPECT_EQ(dir.read("site/plain.htm"), "no markers\n");
    EXPECT_EQ(dir.read("site/x.css"), "<!--mymenu start--><!--mymenu end-->");

    std::vector<std::string> args = job({"*.htm?", "*.php"});
    args.insert(args.begin(), "--verbose");
    r = runCli(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, site() + "/index.htm\n" + site() + "/plain.htm\n  ->Start marker not found..\n" + site() +
                         "/news/a b.html\n" + site() + "/half.php\nERR: End marker not found. Nothing done...\n");
}

TEST_F(Cli, ModalMessagesGoToStderrAndFailTheRun)
{
    dir.mkdir("site/folder.htm");
    sw::test::LockHolder writer(dir.file("site/plain.htm"), /*exclusive=*/true);
    Result r = runCli(job({"*.htm"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, site() + "/index.htm\n");
    EXPECT_EQ(r.err, "splicewright: Problem with reading your source file!\n") << "the folder is skipped silently";
}

TEST_F(Cli, RunEndingErrorInErrorBoxForm)
{
    std::vector<std::string> args = job({"*.htm"});
    args[1] = dir.file("missing.htm");
    Result r = runCli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "splicewright: error: File not found.\n");
    EXPECT_EQ(dir.read("site/index.htm"), "<p>\n<!--mymenu start-->old<!--mymenu end-->\n</p>\n");
}

TEST_F(Cli, MissingStartDirectory)
{
    std::vector<std::string> args = job({"*.htm"});
    args[0] = dir.file("nowhere");
    Result r = runCli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "splicewright: Start directory not found: " + dir.file("nowhere") + "\n");
}

TEST_F(Cli, Usage)
{
    const std::vector<std::vector<std::string>> bad{
        {}, {"a"}, {"a", "b", "c"}, {"-v", "a", "b", "c"}, {"--bogus", "a", "b", "c", "d", "e"}, {"-x"},
    };
    for (const auto& args : bad) {
        Result r = runCli(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: splicewright-cli"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    Result help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: splicewright-cli"), std::string::npos);
}

TEST_F(Cli, DoubleDashEndsOptions)
{
    dir.write("site/-v.htm", "<!--mymenu start--><!--mymenu end-->");
    std::vector<std::string> args = job({"-v.htm"});
    args.insert(args.begin(), "--");
    Result r = runCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, site() + "/-v.htm\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, PathsAreBytesAsFound)
{
    const std::string odd = "caf\xE9 \"q\" 'x'.htm";
    dir.write("site/" + odd, "<!--mymenu start--><!--mymenu end-->");
    Result r = runCli(job({"caf*"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, site() + "/" + odd + "\n");
}

TEST_F(Cli, FourArgumentsUseTheStoredMasksAndSaveNothing)
{
    const std::string config = dir.file("config");
    const std::string registry = config + "/splicewright/registry.reg";
    const std::vector<std::string> env{"XDG_CONFIG_HOME=" + config};
    dir.write("config/splicewright/registry.reg",
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Marbenhollow\\Splicewright]\n"
              "\"StartDir\"=\"/elsewhere\"\n\"Masks\"=\"1\"\n\"Mask0\"=\"*.php\"\n");
    const std::string stored = dir.read("config/splicewright/registry.reg");
    dir.write("site/half.php", "<!--mymenu start--><!--mymenu end-->");

    Result r = runCli(job({}), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, site() + "/half.php\n") << "only the stored mask, in the given folder";
    EXPECT_EQ(dir.read("config/splicewright/registry.reg"), stored);

    // No stored settings: the default masks, and still nothing written.
    const std::vector<std::string> fresh{"XDG_CONFIG_HOME=" + dir.file("fresh")};
    r = runCli(job({}), fresh);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, site() + "/index.htm\n" + site() + "/news/a b.html\n" + site() + "/half.php\n");
}

TEST_F(Cli, FourArgumentsWithUnreadableSettingsRunNothing)
{
    const std::string config = dir.file("config");
    dir.write("config/splicewright/registry.reg",
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Marbenhollow\\Splicewright]\n"
              "\"StartDir\"=dword:00000001\n");
    Result r = runCli(job({}), {"XDG_CONFIG_HOME=" + config});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "splicewright: error: Invalid data type for 'StartDir'\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("site/index.htm"), "<p>\n<!--mymenu start-->old<!--mymenu end-->\n</p>\n");
}

} // namespace
