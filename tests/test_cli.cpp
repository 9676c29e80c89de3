// splicewright-cli as a user runs it: output streams, exit status and the
// bytes of the files, on a small tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jobstore.h"
#include "registry.h"
#include "testplatform.h"
#include "testsupport.h"

using namespace std::string_literals;
using sw::test::TempDir;

namespace {

using Result = sw::test::ProcessResult;

// Runs the tool with no standard input and captures both output streams.
Result runCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    return sw::test::runProcess(SW_CLI_PATH, args, env);
}

// GoogleTest builds a new fixture object for each test, so every test starts from this same small
// tree and may rewrite it.
class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The insert text ends in a bare LF. Where the tests compare bytes it comes back as CRLF,
        // which shows the conversion of line endings.
        dir.write("ins.htm", "<li>menu</li>\n");
        dir.write("site/index.htm", "<p>\n<!--mymenu start-->old<!--mymenu end-->\n</p>\n");
        // Covers a space in the name, nothing between the markers and no line break at the end of
        // the file.
        dir.write("site/news/a b.html", "<!--mymenu start--><!--mymenu end-->");
        dir.write("site/plain.htm", "no markers\n");
        dir.write("site/half.php", "<!--mymenu start-->\n");
        // Has both markers but an extension that no mask in these tests asks for, so a change here
        // would mean the masks were ignored.
        dir.write("site/x.css", "<!--mymenu start--><!--mymenu end-->");
    }
    // The order is start folder, insert file, start marker, end marker, masks. Tests overwrite
    // args[0] and args[1] by that order, and an empty mask list gives the four-argument form.
    std::vector<std::string> job(std::vector<std::string> masks) const
    {
        std::vector<std::string> a{site(), dir.file("ins.htm"), "<!--mymenu start-->", "<!--mymenu end-->"};
        a.insert(a.end(), masks.begin(), masks.end());
        return a;
    }
    std::string site() const { return dir.file("site"); }
    // A path below the site, '/' standing for the system's separator.
    std::string inSite(const std::string& relative) const { return dir.file("site/" + relative); }
    TempDir dir;
};

TEST_F(Cli, ChangedFilesOnStdoutLogOnlyWithVerbose)
{
    Result r = runCli(job({"*.htm?", "*.php"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, inSite("index.htm") + "\n" + inSite("news/a b.html") + "\n");
    EXPECT_EQ(r.err, "");
    // "old" gives way to the insert text, and the untouched lines around it go from LF to CRLF as
    // well. A file without markers, checked below, keeps its LF because it is not rewritten.
    EXPECT_EQ(dir.read("site/index.htm"), "<p>\r\n<!--mymenu start--><li>menu</li>\r\n<!--mymenu end-->\r\n</p>\r\n");
    EXPECT_EQ(dir.read("site/news/a b.html"), "<!--mymenu start--><li>menu</li>\r\n<!--mymenu end-->\r\n");
    EXPECT_EQ(dir.read("site/plain.htm"), "no markers\n");
    EXPECT_EQ(dir.read("site/x.css"), "<!--mymenu start--><!--mymenu end-->");

    std::vector<std::string> args = job({"*.htm?", "*.php"});
    args.insert(args.begin(), "--verbose");
    r = runCli(args);
    EXPECT_EQ(r.status, 0);
    // The first mask is taken through the whole tree before the second starts, which is why
    // half.php comes last although it lies in the top folder. The pages filled by the first run
    // still have their markers, so they are processed again.
    EXPECT_EQ(r.err, inSite("index.htm") + "\n" + inSite("plain.htm") + "\n  ->Start marker not found..\n" +
                         inSite("news/a b.html") + "\n" + inSite("half.php") +
                         "\nERR: End marker not found. Nothing done...\n");
}

TEST_F(Cli, ModalMessagesGoToStderrAndFailTheRun)
{
    dir.mkdir("site/folder.htm");
    // The lock lasts until the end of the test, so the tool meets it while running. The page that
    // could be read is still changed, yet the exit status is 1.
    sw::test::LockHolder writer(dir.file("site/plain.htm"), /*exclusive=*/true);
    Result r = runCli(job({"*.htm"}));
    EXPECT_EQ(r.status, 1);
    std::string changed = inSite("index.htm") + "\n";
    // Windows also matches "a b.html" through a short name like "AB~1.HTM".
    if (sw::test::shortName(inSite("news/a b.html")).ends_with(".HTM"))
        changed += inSite("news/a b.html") + "\n";
    EXPECT_EQ(r.out, changed);
    EXPECT_EQ(r.err, "splicewright: Problem with reading your source file!\n") << "the folder is skipped silently";
}

TEST_F(Cli, RunEndingErrorInErrorBoxForm)
{
    std::vector<std::string> args = job({"*.htm"});
    // Without the insert file the run ends before a page is touched: nothing on stdout, and
    // index.htm keeps its old text and bare LFs.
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
    // The row with -v has four words and still fails, so -v is not taken as the first of the four
    // required arguments. An unknown option fails even when enough arguments follow it.
    const std::vector<std::vector<std::string>> bad{
        {}, {"a"}, {"a", "b", "c"}, {"-v", "a", "b", "c"}, {"--bogus", "a", "b", "c", "d", "e"}, {"-x"},
    };
    for (const auto& args : bad) {
        Result r = runCli(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: splicewright-cli"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    // Help that was asked for goes to stdout with status 0, while the same text after a mistake
    // goes to stderr with status 2.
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
    EXPECT_EQ(r.out, inSite("-v.htm") + "\n");
    EXPECT_EQ(r.err, "");
}

// On Windows the tool splits its raw command line by the program's own rules,
// not the C run-time's: a backslash before a closing quote stays ordinary, a
// quoted stretch joins its neighbours into one token, and "" at the start of
// a token is no argument at all.
TEST_F(Cli, TheRawCommandLineIsSplitByTheProgramsRules)
{
    // Appended piece by piece: GCC 12 warns falsely about "..." + std::string.
    std::string line = "\"";
    line += site();
    // On Windows this puts a backslash right before the closing quote, which the C run-time's
    // rules would read as an escaped quote.
    line += sw::test::kSep;
    line += "\" \"\" \"";
    line += dir.file("ins.htm");
    // The first marker is quoted only around " start" and must arrive as the single token
    // <!--mymenu start-->. The empty pair of quotes added before must not shift the arguments
    // after it.
    line += "\" <!--mymenu\" start\"--> \"<!--mymenu end-->\" *.htm?";
    Result r = sw::test::runProcessWithCommandLine(SW_CLI_PATH, line);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, inSite("index.htm") + "\n" + inSite("news/a b.html") + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, PathsAreBytesAsFound)
{
    // The byte E9 followed by a space is not valid UTF-8, so a tool that decoded and re-encoded
    // names would print something else.
    const std::string odd = sw::test::kQuotesInNames ? "caf\xE9 \"q\" 'x'.htm" : "caf\xE9 'x'.htm";
    dir.write("site/" + odd, "<!--mymenu start--><!--mymenu end-->");
    Result r = runCli(job({"caf*"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, inSite(odd) + "\n");
}

TEST_F(Cli, FourArgumentsUseTheStoredMasksAndSaveNothing)
{
    sw::test::ChildRegistry registry(dir.file("config"), sw::kJobSettingsKey);
    // The stored folder differs from the one on the command line, so the output shows which one
    // was used. The s suffix keeps the written NUL as part of the data.
    registry.put("StartDir", {sw::plat::kRegSz, "/elsewhere\0"s});
    registry.put("Masks", {sw::plat::kRegSz, "1\0"s});
    registry.put("Mask0", {sw::plat::kRegSz, "*.php\0"s});
    const auto stored = registry.stored();
    dir.write("site/half.php", "<!--mymenu start--><!--mymenu end-->");

    Result r = runCli(job({}), registry.env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, inSite("half.php") + "\n") << "only the stored mask, in the given folder";
    EXPECT_EQ(registry.stored(), stored);

    // No stored settings: the default masks, and still nothing written.
    registry.clear();
    // half.php is listed again although the first run already filled it: finding both markers is
    // enough to count as changed.
    r = runCli(job({}), registry.env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, inSite("index.htm") + "\n" + inSite("news/a b.html") + "\n" + inSite("half.php") + "\n");
}

TEST_F(Cli, FourArgumentsWithUnreadableSettingsRunNothing)
{
    sw::test::ChildRegistry registry(dir.file("config"), sw::kJobSettingsKey);
    // A number stands where text is expected. The stored folder is checked even though the command
    // line gives one, and the bad type stops the run before any page is changed.
    registry.put("StartDir", {sw::plat::kRegDword, "\1\0\0\0"s});
    Result r = runCli(job({}), registry.env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "splicewright: error: Invalid data type for 'StartDir'\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("site/index.htm"), "<p>\n<!--mymenu start-->old<!--mymenu end-->\n</p>\n");
}

// ---- Reading the stored settings creates nothing -------------------------

TEST_F(Cli, FourArgumentsOnAFreshConfigurationHomeLeaveItEmpty)
{
    dir.mkdir("config");
    sw::test::ChildRegistry registry(dir.file("config"), sw::kJobSettingsKey);
    Result r = runCli(job({}), registry.env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, inSite("index.htm") + "\n" + inSite("news/a b.html") + "\n") << "the default masks";
    // An absent value means that the key does not exist, which is more than a key without entries.
    EXPECT_FALSE(registry.stored().has_value()) << "no settings key was created";
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("config"))) << "no folder, settings file or lock file";
}

// ---- A damaged settings file is named where it went ---------------------

TEST_F(Cli, ADamagedSettingsFileIsMovedAsideAndNamedOnce)
{
    if (!sw::test::kRegistryIsAFile)
        GTEST_SKIP() << "the registry is the system's here: there is no file to damage";
    sw::test::ChildRegistry registry(dir.file("config"), sw::kJobSettingsKey);
    dir.write("config/splicewright/registry.reg", "not a registry");
    Result r = runCli(job({}), registry.env());

    std::vector<std::string> aside; // and the lock file that moving it took
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("config/splicewright"))) {
        // The lock file stays beside the settings, so it is left out and the one remaining entry
        // must be the damaged file.
        if (entry.path().filename() != "registry.reg.lock")
            aside.push_back(entry.path().string());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(aside[0].find("registry.reg.damaged-"), std::string::npos) << aside[0];
    EXPECT_EQ(dir.read("config/splicewright/" + std::filesystem::path(aside[0]).filename().string()), "not a registry");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Comparing the whole of stderr also proves that the new place is named just once. Unlike
    // missing settings, damaged ones do not fall back to the default masks.
    EXPECT_EQ(r.err, "splicewright: error: Failed to get data for 'StartDir'\nThe damaged settings file was moved to '" +
                         aside[0] + "'\n");
    EXPECT_EQ(dir.read("site/index.htm"), "<p>\n<!--mymenu start-->old<!--mymenu end-->\n</p>\n");
}

} // namespace
