// splicewright-cli as a user runs it: output streams, exit status and the
// bytes of the files, on a small tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine/splice.h"
#include "engine/undo.h"
#include "settings/jobstore.h"
#include "os/oserror.h"
#include "os/registry.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

using namespace std::string_literals;
using sw::test::kSep;
using sw::test::TempDir;

namespace {

using Result = sw::test::ProcessResult;

// Runs the tool with no standard input and captures both output streams.
Result runCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    return sw::test::runProcess(SW_CLI_PATH, args, env);
}

// Standard error with the summary's time as "T s".
std::string withoutTime(const std::string& err)
{
    return std::regex_replace(err, std::regex(" in [0-9]+\\.[0-9] s"), " in T s");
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
    // A path below the site, '/' standing for the system's separator.
    std::string inSite(const std::string& relative) const { return dir.file("site/" + relative); }
    TempDir dir;
};

TEST_F(Cli, ChangedFilesOnStdoutLogOnlyWithVerbose)
{
    // One walk of the tree: a folder's files, then its subfolders.
    Result r = runCli(job({"*.htm?", "*.php"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, inSite("index.htm") + "\n" + inSite("news/a b.html") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("site/index.htm"), "<p>\n<!--mymenu start--><li>menu</li>\n<!--mymenu end-->\n</p>\n");
    EXPECT_EQ(dir.read("site/news/a b.html"), "<!--mymenu start--><li>menu</li>\r\n<!--mymenu end-->");
    EXPECT_EQ(dir.read("site/plain.htm"), "no markers\n");
    EXPECT_EQ(dir.read("site/x.css"), "<!--mymenu start--><!--mymenu end-->");

    std::vector<std::string> args = job({"*.htm?", "*.php"});
    args.insert(args.begin(), "--verbose");
    r = runCli(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(withoutTime(r.err),
              inSite("half.php") + "\nERR: End marker not found. Nothing done...\n" + inSite("index.htm") + "\n" +
                  inSite("plain.htm") + "\n  ->Start marker not found..\n" + inSite("news/a b.html") +
                  "\n0 pages changed, 2 up to date, 2 without markers, 0 problems; 4 checked in T s\n");
}

TEST_F(Cli, ModalMessagesGoToStderrAndFailTheRun)
{
    dir.mkdir("site/folder.htm");
    sw::test::LockHolder writer(dir.file("site/plain.htm"), /*exclusive=*/true);
    Result r = runCli(job({"*.htm"}));
    EXPECT_EQ(r.status, 1);
    // The tool matches its masks against the long names only, also on
    // Windows (where "a b.html" may have a short name like "AB~1.HTM").
    EXPECT_EQ(r.out, inSite("index.htm") + "\n");
    EXPECT_EQ(r.err, "splicewright: " + inSite("plain.htm") + ": Problem with reading your source file! (" +
                         sw::plat::osErrorText(sw::test::osErrors().heldElsewhere) + ")\n")
        << "the folder is skipped silently";
}

// The error that ends a run is the error box's text, after the insert
// file's path, with the system's own reason.
TEST_F(Cli, RunEndingErrorNamesTheInsertFileAndTheReason)
{
    dir.mkdir("folder");
    const auto& errors = sw::test::osErrors();
    const struct {
        const char* insert;
        const char* box;
        int reason;
    } cases[] = {
        {"missing.htm", "File not found", errors.fileNotFound},
        {"folder", "File access denied", sw::test::kWindows ? errors.accessDenied : errors.isAFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.insert);
        std::vector<std::string> args = job({"*.htm"});
        args[1] = dir.file(c.insert);
        Result r = runCli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "splicewright: error: " + dir.file(c.insert) + ": " + c.box + " (" +
                             sw::plat::osErrorText(c.reason) + ")\n");
        EXPECT_EQ(dir.read("site/index.htm"), "<p>\n<!--mymenu start-->old<!--mymenu end-->\n</p>\n");
    }
}

// The insert file under a mask, holding the markers, would get itself
// spliced in and grow at every run: it is left alone and said so.
TEST_F(Cli, TheInsertFileIsNeverAPage)
{
    const std::string menu = "<li>menu</li>\n<!--mymenu start--><!--mymenu end-->\n";
    dir.write("site/menu.htm", menu);
    // Met after a page that had the insert file read, and as the first
    // page with markers (it is then read as the insert file right after).
    for (const char* mask : {"*.htm", "menu.htm"}) {
        std::vector<std::string> args = job({mask});
        args[1] = inSite("menu.htm");
        args.insert(args.begin(), "-v");
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(mask) + ", run " + std::to_string(run));
            const Result r = runCli(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.find("menu.htm"), std::string::npos) << r.out;
            EXPECT_NE(r.err.find(inSite("menu.htm") + "\n  ->This is the insert file. Left alone..\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(dir.read("site/menu.htm"), menu);
        }
    }
}

TEST_F(Cli, MissingStartDirectory)
{
    std::vector<std::string> args = job({"*.htm"});
    args[0] = dir.file("nowhere");
    Result r = runCli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "splicewright: Start directory not found: " + dir.file("nowhere") + "\n")
        << "a text that holds the path does not get it twice";
}

TEST_F(Cli, Usage)
{
    std::vector<std::vector<std::string>> bad{
        {},
        {"a"},
        {"a", "b", "c"},
        {"-v", "a", "b", "c"},
        {"--bogus", "a", "b", "c", "d", "e"},
        {"-x"},
        {"-0x", "a", "b", "c", "d"},
        {"--line-ends=lf", "a", "b", "c", "d"},
        {"--check=yes", "a", "b", "c", "d"},
        {"a", "b", "c", "d", "--exclude"},
    };
    // An empty marker can never be found. (On Windows the program's own
    // splitting drops an empty "" argument: it cannot be given there.)
    if (!sw::test::kWindows) {
        bad.push_back({site(), dir.file("ins.htm"), "", "<!--mymenu end-->", "*.htm"});
        bad.push_back({"--check", site(), dir.file("ins.htm"), "<!--mymenu start-->", ""});
    }
    for (const auto& args : bad) {
        Result r = runCli(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        // One line of why, and where to look.
        EXPECT_TRUE(std::regex_match(r.err, std::regex("splicewright-cli: [^\n]+\nTry 'splicewright-cli --help'\\.\n")))
            << r.err;
        EXPECT_EQ(r.out, "");
    }
    if (!sw::test::kWindows) {
        EXPECT_NE(runCli({"a", "b", "", "d"}).err.find("splicewright-cli: the start marker is empty\n"),
                  std::string::npos);
    }
    EXPECT_EQ(dir.read("site/index.htm"), "<p>\n<!--mymenu start-->old<!--mymenu end-->\n</p>\n");

    // The help fits one screen of 80 by 24 and says how to pass a name
    // that begins with '-'.
    Result help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: splicewright-cli"));
    EXPECT_NE(help.out.find("Put --\nbefore the arguments when START_DIR or a marker begins with '-'"), std::string::npos);
    std::size_t lines = 0, begin = 0;
    for (std::size_t lf; (lf = help.out.find('\n', begin)) != std::string::npos; begin = lf + 1, ++lines)
        EXPECT_LE(lf - begin, 80u) << help.out.substr(begin, lf - begin);
    EXPECT_LE(lines, 24u);

    Result version = runCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("splicewright-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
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
    line += sw::test::kSep;
    line += "\" \"\" \"";
    line += dir.file("ins.htm");
    line += "\" <!--mymenu\" start\"--> \"<!--mymenu end-->\" *.htm?";
    Result r = sw::test::runProcessWithCommandLine(SW_CLI_PATH, line);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, inSite("index.htm") + "\n" + inSite("news/a b.html") + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, PathsAreBytesAsFound)
{
    const std::string odd = sw::test::kQuotesInNames ? "caf\xE9 \"q\" 'x'.htm" : "caf\xE9 'x'.htm";
    dir.write("site/" + odd, "<!--mymenu start--><!--mymenu end-->");
    Result r = runCli(job({"caf*"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, inSite(odd) + "\n");
}

TEST_F(Cli, FourArgumentsUseTheStoredMasksAndSaveNothing)
{
    sw::test::ChildRegistry registry(dir.file("config"), sw::kJobSettingsKey);
    registry.put("StartDir", {sw::plat::kRegSz, "/elsewhere\0"s});
    registry.put("Masks", {sw::plat::kRegSz, "1\0"s});
    registry.put("Mask0", {sw::plat::kRegSz, "*.php\0"s});
    const auto stored = registry.stored();
    dir.write("site/half.php", "<!--mymenu start--><!--mymenu end-->");

    Result r = runCli(job({}), registry.env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, inSite("half.php") + "\n") << "only the stored mask, in the given folder";
    EXPECT_EQ(registry.stored(), stored);

    // No stored settings: the default masks, and still nothing written
    // (half.php is up to date now).
    registry.clear();
    r = runCli(job({}), registry.env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, inSite("index.htm") + "\n" + inSite("news/a b.html") + "\n");
}

TEST_F(Cli, FourArgumentsWithUnreadableSettingsRunNothing)
{
    sw::test::ChildRegistry registry(dir.file("config"), sw::kJobSettingsKey);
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
    EXPECT_FALSE(registry.stored().has_value()) << "no settings key was created";
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("config"))) << "no folder, settings file or lock file";
}

// ---- A damaged settings file is named and left alone -------------------

TEST_F(Cli, ADamagedSettingsFileIsNamedLeftAsItIsAndTheDefaultMasksAreUsed)
{
    if (!sw::test::kRegistryIsAFile)
        GTEST_SKIP() << "the registry is the system's here: there is no file to damage";
    sw::test::ChildRegistry registry(dir.file("config"), sw::kJobSettingsKey);
    dir.write("config/splicewright/registry.reg", "not a registry");
    std::vector<std::string> args = job({});
    args.insert(args.begin(), "-v");
    Result r = runCli(args, registry.env());

    std::vector<std::string> names; // no lock file, nothing moved aside
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("config/splicewright")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"registry.reg"});
    EXPECT_EQ(dir.read("config/splicewright/registry.reg"), "not a registry");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, inSite("index.htm") + "\n" + inSite("news/a b.html") + "\n");
    const std::string file = dir.file("config/splicewright/registry.reg");
    EXPECT_EQ(r.err.rfind("splicewright: The registry " + file + " is damaged (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("); the default masks are used\nsplicewright: masks from the saved job: *.htm? *.php\n"),
              std::string::npos)
        << r.err;
}

// ---- Options on a small tree -----------------------------------------------

// A page of the small tree before a run, after a real one, and one without
// markers.
constexpr const char* kOutOfDate = "<p>\n<!--mymenu start-->old<!--mymenu end-->\n</p>\n";
constexpr const char* kSpliced = "<p>\r\n<!--mymenu start--><li>menu</li>\r\n<!--mymenu end-->\r\n</p>\r\n";
constexpr const char* kPlain = "no markers\n";
constexpr const char* kIndexDiff = "--- a/index.htm\n+++ b/index.htm\n@@ -1,3 +1,4 @@\n"
                                   "-<p>\n-<!--mymenu start-->old<!--mymenu end-->\n-</p>\n"
                                   "+<p>\r\n+<!--mymenu start--><li>menu</li>\r\n+<!--mymenu end-->\r\n+</p>\r\n";
constexpr const char* kVerboseLog = "%done.htm\n%index.htm\n%plain.htm\n  ->Start marker not found..\n";

struct OptionCase {
    const char* name;
    std::vector<std::string> options;
    int status;
    std::string out; // '%' stands for the start directory and a separator
    std::string err; // the same; the summary's time reads "T s"
    bool writes;          // index.htm, out of date, gets its new bytes
    bool touchesUpToDate; // done.htm, up to date, is written again
};

// In CR LF mode, which the fixture's bytes are written in.
const OptionCase kOptionCases[] = {
    {"Run", {}, 0, "%index.htm\n", "", true, false},
    {"AlwaysWrite", {"--always-write"}, 0, "%done.htm\n%index.htm\n", "", true, true},
    {"SkipUnchanged", {"--skip-unchanged"}, 0, "%index.htm\n", "", true, false},
    {"Check", {"--check"}, 1, "%index.htm\n", "", false, false},
    {"Diff", {"--diff"}, 0, kIndexDiff, "", false, false},
    {"CheckAndDiff", {"--diff", "--check"}, 1, kIndexDiff, "", false, false},
    {"Null", {"-0", "--always-write"}, 0, "%done.htm\0%index.htm\0"s, "", true, true},
    {"NullCheck", {"--null", "--check"}, 1, "%index.htm\0"s, "", false, false},
    {"BundledShortOptions", {"-0qv"}, 0, "%index.htm\0"s, "", true, false},
    {"Verbose",
     {"-v", "--always-write"},
     0,
     "%done.htm\n%index.htm\n",
     kVerboseLog + "2 pages changed, 1 without markers, 0 problems; 3 checked in T s\n"s,
     true,
     true},
    {"VerboseSkipUnchanged",
     {"--verbose"},
     0,
     "%index.htm\n",
     kVerboseLog + "1 page changed, 1 up to date, 1 without markers, 0 problems; 3 checked in T s\n"s,
     true,
     false},
    {"VerboseCheck",
     {"--check", "-v"},
     1,
     "%index.htm\n",
     kVerboseLog + "1 page would change, 1 up to date, 1 without markers, 0 problems; 3 checked in T s\n"s,
     false,
     false},
    {"QuietOverridesVerbose", {"-v", "--quiet"}, 0, "%index.htm\n", "", true, false},
};

std::string withFolder(std::string text, const std::string& folder)
{
    for (std::size_t at; (at = text.find('%')) != std::string::npos;)
        text.replace(at, 1, folder);
    return text;
}

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class CliOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CliOptions, StatusStreamsBytesAndTimes)
{
    const OptionCase& c = GetParam();
    TempDir dir;
    dir.write("ins.htm", "<li>menu</li>\n");
    dir.write("site/done.htm", kSpliced);
    dir.write("site/index.htm", kOutOfDate);
    dir.write("site/plain.htm", kPlain);
    const std::filesystem::file_time_type past =
        std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now() - std::chrono::hours(9000));
    auto timeOf = [&](const char* page) { return std::filesystem::last_write_time(dir.file("site/"s + page)); };
    for (const char* page : {"done.htm", "index.htm", "plain.htm"})
        std::filesystem::last_write_time(dir.file("site/"s + page), past);

#ifndef _WIN32
    auto inodeOf = [&](const char* page) {
        struct stat st {};
        ::stat(dir.file("site/"s + page).c_str(), &st);
        return st.st_ino;
    };
    const auto doneInode = inodeOf("done.htm");
#endif

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--line-ends=crlf", dir.file("site"), dir.file("ins.htm"), "<!--mymenu start-->",
                             "<!--mymenu end-->", "*.htm"});
    Result r = runCli(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, withFolder(c.out, dir.file("site/")));
    EXPECT_EQ(withoutTime(r.err),
              withFolder(c.err, dir.file("site/")));
    EXPECT_EQ(dir.read("site/index.htm"), c.writes ? kSpliced : kOutOfDate);
    EXPECT_EQ(dir.read("site/done.htm"), kSpliced);
    EXPECT_EQ(dir.read("site/plain.htm"), kPlain);
    EXPECT_EQ(timeOf("index.htm") == past, !c.writes);
    EXPECT_EQ(timeOf("done.htm") == past, !c.touchesUpToDate);
    EXPECT_EQ(timeOf("plain.htm"), past);
#ifndef _WIN32
    // Rewritten, a page is a new file; left alone, the same one.
    EXPECT_EQ(inodeOf("done.htm") == doneInode, !c.touchesUpToDate);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cli, CliOptions, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

// A tree that a run has brought up to date passes the check.
TEST_F(Cli, CheckAfterARunFindsNothing)
{
    ASSERT_EQ(runCli(job({"*.htm?"})).status, 0);
    Result r = runCli([&] {
        auto args = job({"*.htm?"});
        args.insert(args.begin(), "--check");
        return args;
    }());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// ---- Line ends, excludes, file lists, a block that matched nothing -------

// Each page's bytes after a run in each mode: kept, only the region between
// the markers changes and the menu's lines end as the page's first break
// does; made CR LF, every break is CR LF and one ends the page.
TEST(CliLineEnds, ExactBytesInBothModes)
{
    const struct {
        const char* name;
        std::string page, keep, crlf;
    } pages[] = {
        {"lf", "x\n<s>old<e>\ny\n", "x\n<s>A\nB\n<e>\ny\n", "x\r\n<s>A\r\nB\r\n<e>\r\ny\r\n"},
        {"crlf", "x\r\n<s>old<e>\r\ny\r\n", "x\r\n<s>A\r\nB\r\n<e>\r\ny\r\n", "x\r\n<s>A\r\nB\r\n<e>\r\ny\r\n"},
        {"mixed", "x\ny\r\n<s>old<e>\r\nz\n", "x\ny\r\n<s>A\nB\n<e>\r\nz\n", "x\r\ny\r\n<s>A\r\nB\r\n<e>\r\nz\r\n"},
        {"crlf-first", "x\r\ny\n<s>old<e>\n", "x\r\ny\n<s>A\r\nB\r\n<e>\n", "x\r\ny\r\n<s>A\r\nB\r\n<e>\r\n"},
        {"lone-cr", "x\ry\r<s>old<e>\r", "x\ry\r<s>A\r\nB\r\n<e>\r", "x\r\ny\r\n<s>A\r\nB\r\n<e>\r\n"},
        {"ctrl-z", "x\n<s>old<e>\n\x1a", "x\n<s>A\nB\n<e>\n\x1a", "x\r\n<s>A\r\nB\r\n<e>\r\n"},
        {"ctrl-z-inside", "a\x1a\n<s><e>", "a\x1a\n<s>A\nB\n<e>", "a\x1a\r\n<s>A\r\nB\r\n<e>\r\n"},
        {"no-final-break", "x\n<s>old<e>", "x\n<s>A\nB\n<e>", "x\r\n<s>A\r\nB\r\n<e>\r\n"},
        {"no-break", "<s>old<e>", "<s>A\r\nB\r\n<e>", "<s>A\r\nB\r\n<e>\r\n"},
    };
    for (const char* mode : {"keep", "crlf"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        // The menu's own breaks do not matter, only its lines.
        dir.write("ins.txt", "A\r\nB");
        for (const auto& p : pages)
            dir.write("site/"s + p.name + ".htm", p.page);
        auto run = [&](std::vector<std::string> options) {
            options.insert(options.end(), {"--line-ends="s + mode, dir.file("site"), dir.file("ins.txt"), "<s>",
                                           "<e>", "*.htm"});
            return runCli(options);
        };
        const Result r = run({});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto& p : pages) {
            const std::string& expected = std::string(mode) == "keep" ? p.keep : p.crlf;
            EXPECT_EQ(dir.read("site/"s + p.name + ".htm"), expected) << p.name;
            // Listed when its bytes changed, and only then.
            EXPECT_EQ(r.out.find(dir.file("site/"s + p.name + ".htm") + "\n") != std::string::npos,
                      expected != p.page)
                << p.name;
        }
        // The check and the diff follow the mode: nothing is left to do.
        const Result check = run({"--check", "--diff"});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out, "");
    }
}

// Excludes by name anywhere, by path from the start folder, with "**".
TEST(CliExclude, ByNameByPathAndAcrossFolders)
{
    TempDir dir;
    dir.write("ins.txt", "menu\n");
    const std::vector<std::string> in{"a.htm", "drafts/sub/e.htm", "sub/drafts/f.htm", "news/2020/h.htm",
                                      "node_modulesx/k.htm"};
    const std::vector<std::string> out{"node_modules/x.htm", "deep/node_modules/y.htm", "keep.old.htm",
                                       "drafts/d.htm",       "news/2019/g.htm",         "x/y/tmp/t.htm",
                                       "tmp/u.htm",          "_site/s.htm"};
    for (const auto& names : {in, out})
        for (const std::string& name : names)
            dir.write("site/" + name, "<s>old<e>\n");
    // A run that entered the folder would clear this up as a crashed run's
    // leftover.
    dir.write("site/node_modules/.x.htm.swtmp-abc123", "junk");
    const Result r = runCli({"--exclude=node_modules", "--exclude", "*.old.htm", "--exclude=drafts/*.htm",
                             "--exclude=news/2019", "--exclude=**/tmp/*.htm", "--exclude=_site/", dir.file("site"),
                             dir.file("ins.txt"), "<s>", "<e>", "*.htm"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : in)
        EXPECT_EQ(dir.read("site/" + name), "<s>menu\n<e>\n") << name;
    for (const std::string& name : out) {
        EXPECT_EQ(dir.read("site/" + name), "<s>old<e>\n") << name;
        EXPECT_EQ(r.out.find(dir.file("site/" + name)), std::string::npos) << name;
    }
    EXPECT_EQ(dir.read("site/node_modules/.x.htm.swtmp-abc123"), "junk") << "the excluded folder was entered";
}

// Only the files of a list are looked at, each once; each must lie below
// the start folder and still match a mask and no exclude.
TEST(CliFilesFrom, NamesByLineOrByNulOnceEachAndOnlyBelowTheStartFolder)
{
    for (const bool nul : {false, true}) {
        SCOPED_TRACE(nul ? "NUL" : "newline");
        TempDir dir;
        dir.write("ins.txt", "menu\n");
        for (const char* name : {"site/a.htm", "site/b.htm", "site/sub/c.htm", "site/x.css", "site/skip/d.htm",
                                 "outside.htm"})
            dir.write(name, "<s>old<e>\n");
        const char end = nul ? '\0' : '\n';
        std::string list;
        for (const char* name : {"site/a.htm", "site/sub/c.htm", "site/x.css", "site/skip/d.htm", "outside.htm",
                                 "site/a.htm", "site/sub/../a.htm"})
            list += dir.file(name) + end;
        dir.write("list", list);
        std::vector<std::string> args{"--files-from=" + dir.file("list"), "--exclude=skip", dir.file("site"),
                                      dir.file("ins.txt"), "<s>", "<e>", "*.htm"};
        if (nul)
            args.insert(args.begin(), "-0");
        const Result r = runCli(args);
        EXPECT_EQ(r.status, 1) << "a name outside the start folder";
        const std::string sep = nul ? "\0"s : "\n"s;
        EXPECT_EQ(r.out, dir.file("site/a.htm") + sep + dir.file("site/sub/c.htm") + sep);
        EXPECT_EQ(r.err, "splicewright: " + dir.file("outside.htm") + ": ERR: Not below the start folder. Skipped...\n");
        EXPECT_EQ(dir.read("site/b.htm"), "<s>old<e>\n") << "not in the list";
        EXPECT_EQ(dir.read("site/x.css"), "<s>old<e>\n") << "no mask matches";
        EXPECT_EQ(dir.read("site/skip/d.htm"), "<s>old<e>\n") << "excluded";
        EXPECT_EQ(dir.read("outside.htm"), "<s>old<e>\n");
    }
}

// A block that no page of the tree holds is named with its markers, and
// the run fails; a run over a list of files says nothing of it.
TEST_F(Cli, NothingMatchedIsAWarningAndStatusOne)
{
    std::vector<std::string> args = job({"*.htm"});
    args[3] = "<!--mymenu ends-->";
    Result r = runCli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "splicewright: " + site() +
                         ": warning: no file holds both markers \"<!--mymenu start-->\" and \"<!--mymenu ends-->\"\n");
    args.insert(args.begin(), "-q");
    r = runCli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");

    dir.write("list", inSite("plain.htm") + "\n");
    args[0] = "--files-from=" + dir.file("list");
    r = runCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// A page too large to hold is checked exactly, named in a diff without its
// lines, and spliced like any other.
TEST(CliLargePage, CheckDiffAndRun)
{
    std::string line(63, 'x');
    line += '\n';
    std::string page;
    while (page.size() <= sw::kStreamAbove)
        page += line;
    std::string pageCrLf;
    for (std::size_t i = 0; i < page.size() / line.size(); ++i)
        pageCrLf += std::string(63, 'x') + "\r\n";
    const std::string before = "<!--s-->old<!--e-->\n" + page;
    // Its bytes after a run in each mode.
    const struct {
        const char* lineEnds;
        std::string after;
    } modes[] = {
        {"--line-ends=keep", "<!--s--><li>menu</li>\n<!--e-->\n" + page},
        {"--line-ends=crlf", "<!--s--><li>menu</li>\r\n<!--e-->\r\n" + pageCrLf},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.lineEnds);
        TempDir dir;
        dir.write("ins.htm", "<li>menu</li>\n");
        dir.write("site/big.htm", before);
        auto run = [&](std::vector<std::string> options) {
            options.insert(options.end(), {mode.lineEnds, dir.file("site"), dir.file("ins.htm"), "<!--s-->",
                                           "<!--e-->", "*.htm"});
            return runCli(options);
        };

        Result check = run({"--check"});
        EXPECT_EQ(check.status, 1) << check.err;
        EXPECT_EQ(check.out, dir.file("site/big.htm") + "\n");
        Result diff = run({"--diff"});
        EXPECT_EQ(diff.status, 0) << diff.err;
        // Not a comparison that would print megabytes when it fails.
        EXPECT_TRUE(diff.out == "Files a/big.htm and b/big.htm differ (too large to show)\n")
            << diff.out.substr(0, 200);
        EXPECT_EQ(dir.read("site/big.htm"), before) << "neither wrote the page";

        Result real = run({});
        ASSERT_EQ(real.status, 0) << real.err;
        EXPECT_TRUE(dir.read("site/big.htm") == mode.after);
        check = run({"--check"});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, "");
        // Up to date, it is not written again.
        Result again = run({});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, "");
    }
}

// A page that cannot be replaced is not listed, but named on standard error
// with the system's reason, and the run fails.
TEST(CliProblems, UnwritablePageNamedWithTheReason)
{
    namespace fs = std::filesystem;
    TempDir dir;
    dir.write("ins.htm", "menu\n");
    dir.write("site/ro/a.htm", "<!--s-->old<!--e-->\n");
    // An unprivileged child may read the tree but not write in "ro".
    for (const char* folder : {"", "site", "site/ro"})
        fs::permissions(dir.path() + (*folder ? kSep + std::string(folder) : ""),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
    // The child keeps its undo journal where it may write.
    dir.mkdir("state");
    fs::permissions(dir.file("state"), fs::perms::all);
    const std::string page = dir.file("site/ro/a.htm");
    const std::vector<std::string> args{dir.file("site"), dir.file("ins.htm"), "<!--s-->", "<!--e-->", "*.htm"};
    const auto result = sw::test::runWithoutRoot([&] {
        const Result r = runCli(args, {"XDG_STATE_HOME=" + dir.file("state")});
        return std::to_string(r.status) + "\n" + r.out + r.err;
    });
    if (!result)
        GTEST_SKIP() << "cannot take away the right to write on this system";
    const std::string reason = sw::plat::osErrorText(sw::test::osErrors().accessDenied);
    EXPECT_TRUE(result->starts_with("1\nsplicewright: ")) << "nothing on standard output: " << *result;
    EXPECT_NE(result->find(page), std::string::npos) << *result;
    EXPECT_TRUE(result->ends_with(" (" + reason + ")\n")) << *result;
    EXPECT_EQ(std::count(result->begin(), result->end(), '\n'), 2) << *result;
    EXPECT_EQ(dir.read("site/ro/a.htm"), "<!--s-->old<!--e-->\n");
}

// The undo journal in a folder of the test's own (XDG_STATE_HOME on POSIX,
// LOCALAPPDATA on Windows), so no other test's runs drop its journal.
class CliUndo : public Cli {
protected:
    std::vector<std::string> env() const { return {"XDG_STATE_HOME=" + state.path(), "LOCALAPPDATA=" + state.path()}; }
    std::vector<std::string> job() const
    {
        return {dir.file("site"), dir.file("ins.htm"), "<!--mymenu start-->", "<!--mymenu end-->", "*.htm*"};
    }
    std::vector<std::string> pages() const { return {dir.read("site/index.htm"), dir.read("site/news/a b.html")}; }
    TempDir state;
};

TEST_F(CliUndo, PutsTheLastRunBackAndIsUndoneItself)
{
    const std::vector<std::string> before = pages();
    const Result r = runCli(job(), env());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> after = pages();
    ASSERT_NE(after, before);

    const Result undo = runCli({"--undo", dir.file("site")}, env());
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.err, "");
    EXPECT_EQ(undo.out, r.out) << "the pages put back are listed as the run listed them";
    EXPECT_EQ(pages(), before);

    const Result redo = runCli({"--undo", dir.file("site")}, env());
    EXPECT_EQ(redo.status, 0) << redo.err;
    EXPECT_EQ(pages(), after);
}

// A page edited after the run keeps the edit and is named (exit 1); the
// others go back. With no run on a folder there is nothing to undo.
TEST_F(CliUndo, APageEditedSinceIsNamedAndKept)
{
    const std::vector<std::string> before = pages();
    ASSERT_EQ(runCli(job(), env()).status, 0);
    const std::string edited = dir.read("site/index.htm") + "<p>mine</p>\n";
    dir.write("site/index.htm", edited);

    const Result undo = runCli({"--undo", dir.file("site")}, env());
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(undo.out, dir.file("site/news/a b.html") + "\n");
    EXPECT_EQ(undo.err, "splicewright: " + dir.file("site/index.htm") + ": " + sw::kLogUndoPageChanged + "\n");
    EXPECT_EQ(dir.read("site/index.htm"), edited);
    EXPECT_EQ(dir.read("site/news/a b.html"), before[1]);

    const Result none = runCli({"--undo", dir.file("site/news")}, env());
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find(sw::kMsgNothingToUndo), std::string::npos) << none.err;
    EXPECT_EQ(runCli({"--undo", "a", "b"}, env()).status, 2);
}

#ifndef _WIN32

// ---- What only POSIX tests: patch, terminals, signals ----------------------

// The tool started with standard output in a pipe and standard error on
// errFd (a pipe or a terminal), with NAME=value entries added to its
// environment.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child startCli(const std::vector<std::string>& args, int errFd, const std::vector<std::string>& env = {},
               const char* program = SW_CLI_PATH)
{
    const sw::test::ExecLists lists(program, args, env);

    int outPipe[2];
    if (::pipe(outPipe) != 0)
        throw std::runtime_error("pipe");
    Child child;
    child.pid = ::fork();
    if (child.pid < 0)
        throw std::runtime_error("fork");
    if (child.pid == 0) {
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errFd, 2);
        ::execve(program, lists.argv(), lists.envp());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    child.out = outPipe[0];
    return child;
}

// Everything until the writers are gone (a terminal's master then fails
// with EIO), and closes fd.
std::string readToEnd(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The exit status, or -1 for a process ended by a signal.
int waitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kHolding = "splicewright: holding for a test\n";

// The tool's test build, standard error in a pipe, once it holds after
// `pages` pages (or has ended): what it wrote there so far, and the pipe.
struct HeldRun {
    Child child;
    int errFd = -1;
    std::string err;
};

HeldRun startHeld(const std::vector<std::string>& args, int pages, std::vector<std::string> env = {})
{
    int errPipe[2];
    if (::pipe(errPipe) != 0)
        throw std::runtime_error("pipe");
    HeldRun held;
    env.push_back("SPLICEWRIGHT_TEST_HOLD_AFTER=" + std::to_string(pages));
    held.child = startCli(args, errPipe[1], env, SW_CLI_TESTING_PATH);
    ::close(errPipe[1]);
    held.errFd = errPipe[0];
    char buffer[256];
    for (ssize_t n; held.err.find(kHolding) == std::string::npos && (n = ::read(held.errFd, buffer, sizeof buffer)) > 0;)
        held.err.append(buffer, static_cast<std::size_t>(n));
    return held;
}

// A site kept in git with LF line ends: a run leaves pages the repository's
// own checks accept, and the check passes right after it.
TEST(CliGit, AnLfRepositoryStaysCleanUnderItsOwnChecks)
{
    if (std::system("git --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "git is not installed";
    TempDir dir;
    const std::string repo = dir.file("repo");
    auto git = [&](const std::string& command) {
        const std::string line = "cd '" + repo + "' && git -c user.name=t -c user.email=t@t -c init.defaultBranch=main " +
                                 command + " >/dev/null 2>&1";
        return std::system(line.c_str());
    };
    dir.write("repo/.gitattributes", "* text=auto eol=lf\n");
    dir.write("repo/menu.txt", "<li>one</li>\n<li>two</li>\n");
    for (int i = 0; i < 3; ++i)
        dir.write("repo/site/p" + std::to_string(i) + ".htm",
                  "<html>\n<!--m-->\n<li>old</li>\n<!--/m-->\n<p>" + std::to_string(i) + "</p>\n</html>\n");
    ASSERT_EQ(git("init -q ."), 0);
    ASSERT_EQ(git("add -A"), 0);
    ASSERT_EQ(git("commit -q -m start"), 0);
    // git's sample hook refuses trailing whitespace, which a CR is to it.
    ASSERT_EQ(::rename((repo + "/.git/hooks/pre-commit.sample").c_str(), (repo + "/.git/hooks/pre-commit").c_str()), 0);

    const std::vector<std::string> job{dir.file("repo/site"), dir.file("repo/menu.txt"), "<!--m-->", "<!--/m-->",
                                       "*.htm"};
    const Result r = runCli(job);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(git("add -A"), 0);
    EXPECT_EQ(git("diff --cached --check"), 0);
    EXPECT_EQ(git("commit -q -m menu"), 0) << "the pre-commit hook refused the pages";
    // Checked out afresh, as CI gets the pages.
    sw::test::removeTree(dir.file("repo/site"));
    EXPECT_EQ(git("checkout -- site"), 0);
    std::vector<std::string> check = job;
    check.insert(check.begin(), "--check");
    const Result again = runCli(check);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    const std::string status = "cd '" + repo + "' && test -z \"$(git status --porcelain)\"";
    EXPECT_EQ(std::system(status.c_str()), 0) << "git status is not clean";
}

// patch -p1 in the start folder turns each page into what a real run
// writes, whatever its line breaks, NUL bytes, final break or name.
TEST(CliDiff, PatchMakesWhatARealRunMakes)
{
    if (std::system("patch --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "patch is not installed";
    TempDir dir;
    dir.write("ins.htm", "<li>menu</li>\n<li>two</li>\n");
    std::string longPage;
    for (int i = 0; i < 5000; ++i)
        longPage += std::to_string(i) + "\r\n";
    longPage += "<!--s-->old<!--e-->\r\n" + longPage + "last line";
    // Every line of it changes: more edits than the search looks for.
    std::string manyBreaks;
    for (int i = 0; i < 600; ++i)
        manyBreaks += std::to_string(i) + (i == 300 ? "<!--s-->old<!--e-->\n" : "\n");
    const std::vector<std::pair<std::string, std::string>> pages{
        {"crlf.htm", "a\r\nb\r\n<!--s-->old\r\n<!--e-->\r\nc\r\nd\r\ne\r\nf\r\ng\r\n"},
        {"lf.htm", "a\nb\n<!--s-->old\n<!--e-->\nc\n"},
        {"cr.htm", "a\rb\r<!--s-->old\r<!--e-->\rc\r"},
        {"mixed.htm", "a\r\nb\nc\r<!--s-->old\n<!--e-->\r\nz"},
        {"nul.htm", "x\0y\r\n<!--s-->\0old<!--e-->\0\r\nq\0"s},
        {"sub/no break.htm", "a\r\n<!--s-->old<!--e-->\r\nlast"},
        {"sub/q\"t\\b\n.htm", "<!--s--><!--e-->"},
        {"long.htm", longPage},
        {"breaks.htm", manyBreaks},
        {"done.htm", "<!--s--><li>menu</li>\r\n<li>two</li>\r\n<!--e-->\r\n"},
    };
    // Each page under two masks: it is still diffed once, from its bytes
    // before the run to those after it.
    for (const char* lineEnds : {"--line-ends=keep", "--line-ends=crlf"}) {
        SCOPED_TRACE(lineEnds);
        const std::string mode = lineEnds + 13;
        for (const char* tree : {"real", "plain", "binary"})
            for (const auto& [name, bytes] : pages)
                dir.write(mode + "/" + tree + "/" + name, bytes);
        auto jobIn = [&](const char* tree) {
            return std::vector<std::string>{lineEnds,           dir.file(mode + "/" + tree), dir.file("ins.htm"),
                                            "<!--s-->",         "<!--e-->",                  "*.htm",
                                            "*.ht?"};
        };
        ASSERT_EQ(runCli(jobIn("real")).status, 0);
        std::vector<std::string> args = jobIn("plain");
        args.insert(args.begin(), "--diff");
        Result diff = runCli(args);
        ASSERT_EQ(diff.status, 0) << diff.err;
        EXPECT_EQ(diff.err, "");
        EXPECT_EQ(diff.out.find("done.htm"), std::string::npos) << "an up-to-date page is not in the diff";
        dir.write(mode + ".patch", diff.out);

        for (const auto& [tree, flags] : {std::pair{"plain", ""}, std::pair{"binary", " --binary"}}) {
            const std::string in = mode + "/" + tree + "/";
            for (const auto& [name, bytes] : pages)
                ASSERT_EQ(dir.read(in + name), bytes) << "--diff wrote " << name;
            const std::string command =
                "cd '" + dir.file(in) + "' && patch -s -p1" + flags + " <'" + dir.file(mode + ".patch") + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            for (const auto& [name, bytes] : pages)
                EXPECT_EQ(dir.read(in + name), dir.read(mode + "/real/" + name)) << tree << ": " << name;
        }
    }
}

// Standard error on a terminal shows one line that updates itself and is
// wiped at the end; --quiet shows none, and a pipe never gets one (see the
// option table).
TEST_F(Cli, ProgressLineOnATerminal)
{
    for (const bool quiet : {false, true}) {
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::vector<std::string> args = job({"*.htm?"});
        args.insert(args.begin(), "--always-write"); // the second run lists the pages as well
        if (quiet)
            args.insert(args.begin(), "-q");
        Child child = startCli(args, slave);
        ::close(slave);
        const std::string out = readToEnd(child.out);
        const std::string err = readToEnd(master);
        EXPECT_EQ(waitFor(child.pid), 0);
        EXPECT_EQ(out, inSite("index.htm") + "\n" + inSite("news/a b.html") + "\n");
        if (quiet) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_TRUE(std::regex_match(err, std::regex("(\r[0-9,]+ checked, [0-9,]+ changed, [0-9]+\\.[0-9] s *)+\r +\r")))
                << ::testing::PrintToString(err);
        }
    }
}

// SIGINT, SIGTERM and SIGHUP end the run after the page in hand: the pages
// changed so far are listed, the rest are untouched, nothing is left in the
// site, and the status tells the signal as a shell does.
class CliStop : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(CliStop, AfterThePageInHand)
{
    const auto [signal, status] = GetParam();
    TempDir dir;
    dir.write("ins.htm", "menu\n");
    const std::vector<std::string> names{"p1.htm", "p2.htm", "p3.htm", "p4.htm", "p5.htm"};
    for (const std::string& name : names)
        dir.write("site/" + name, "<!--s-->old<!--e-->\n");
    // The tool's test build waits after two pages until it is told to stop;
    // the pages it handed over are then written and listed.
    HeldRun held = startHeld({"-v", dir.file("site"), dir.file("ins.htm"), "<!--s-->", "<!--e-->", "*.htm"}, 2);
    const Child& child = held.child;
    ::kill(child.pid, signal);
    const std::string out = readToEnd(child.out);
    std::string err = held.err + readToEnd(held.errFd);
    EXPECT_EQ(waitFor(child.pid), status) << err;
    EXPECT_EQ(out, dir.file("site/p1.htm") + "\n" + dir.file("site/p2.htm") + "\n");
    EXPECT_TRUE(std::regex_search(err, std::regex("Run stopped\\. Later files were not processed\\.\n"
                                                  "2 pages changed, 0 up to date, 0 without markers, 0 problems; "
                                                  "2 checked in [0-9.]+ s, stopped\n$")))
        << err;
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(dir.read("site/" + names[i]), i < 2 ? "<!--s-->menu\n<!--e-->\n" : "<!--s-->old<!--e-->\n") << names[i];
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("site")), {}), 5) << "a file left behind";
}

INSTANTIATE_TEST_SUITE_P(Cli, CliStop,
                         ::testing::Values(std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}),
                         [](const auto& info) { return "Signal" + std::to_string(info.param.first); });

// Killed outright while a reader takes the list from a pipe, the tool has
// listed every page already in place: the list goes out with each batch
// put in place, not when the buffer is full or the run ends.
TEST(CliKill, EveryPageInPlaceIsOnTheListAReaderGot)
{
    TempDir dir;
    dir.write("ins.htm", "menu\n");
    constexpr int kPages = 600;
    const std::string oldPage = "<!--s-->old<!--e-->\n";
    auto pagePath = [&](int i) { return dir.file("site/p" + std::to_string(i) + ".htm"); };
    for (int i = 0; i < kPages; ++i)
        dir.write("site/p" + std::to_string(i) + ".htm", oldPage);
    auto replaced = [&] {
        std::set<std::string> done;
        for (int i = 0; i < kPages; ++i)
            if (sw::test::readFile(pagePath(i)) != oldPage)
                done.insert(pagePath(i));
        return done;
    };
    HeldRun held = startHeld({dir.file("site"), dir.file("ins.htm"), "<!--s-->", "<!--e-->", "*.htm"}, 300);
    const Child& child = held.child;
    ASSERT_NE(held.err.find(kHolding), std::string::npos) << held.err;
    // The pages handed over before the hold go on to their places while the
    // run waits; kill it once they have.
    std::size_t seen = 0;
    for (int quiet = 0, tries = 0; quiet < 6 && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::size_t now = replaced().size();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    ::kill(child.pid, SIGKILL);
    const std::string out = readToEnd(child.out);
    ::close(held.errFd);
    waitFor(child.pid);
    const std::set<std::string> done = replaced();
    ASSERT_FALSE(done.empty());
    std::set<std::string> listed;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        listed.insert(out.substr(at, end - at));
    std::vector<std::string> missing;
    std::set_difference(done.begin(), done.end(), listed.begin(), listed.end(), std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << done.size() << " pages in place are not listed";
    EXPECT_TRUE(std::includes(done.begin(), done.end(), listed.begin(), listed.end())) << "only pages in place";
}

// Killed outright in the middle of a run, the journal still has every page
// that was replaced: undo puts them all back, and the pages the run never
// reached are simply as they were.
TEST(CliKill, UndoAfterwardsPutsBackEveryPageReplaced)
{
    TempDir dir, state;
    const std::vector<std::string> env{"XDG_STATE_HOME=" + state.path()};
    dir.write("ins.htm", "menu\n");
    constexpr int kPages = 600;
    auto oldPage = [](int i) { return "<p>" + std::to_string(i) + "</p>\n<!--s-->old<!--e-->\n"; };
    for (int i = 0; i < kPages; ++i)
        dir.write("site/p" + std::to_string(i) + ".htm", oldPage(i));
    auto replaced = [&] {
        int n = 0;
        for (int i = 0; i < kPages; ++i)
            n += dir.read("site/p" + std::to_string(i) + ".htm") != oldPage(i);
        return n;
    };
    HeldRun held = startHeld({dir.file("site"), dir.file("ins.htm"), "<!--s-->", "<!--e-->", "*.htm"}, 300, env);
    ASSERT_NE(held.err.find(kHolding), std::string::npos) << held.err;
    // Killed once the pages before the hold stopped coming.
    for (int quiet = 0, tries = 0, seen = -1; quiet < 3 && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = replaced();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    ::kill(held.child.pid, SIGKILL);
    readToEnd(held.child.out);
    ::close(held.errFd);
    waitFor(held.child.pid);
    const int done = replaced();
    ASSERT_GT(done, 0);
    ASSERT_LT(done, kPages);

    const Result undo = runCli({"--undo", dir.file("site")}, env);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.err, "");
    EXPECT_EQ(std::count(undo.out.begin(), undo.out.end(), '\n'), done);
    EXPECT_EQ(replaced(), 0);
}

// Whether the process holds `path` open: it then waits on it.
bool holdsOpen(pid_t pid, const std::string& path)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == path)
            return true;
    }
    return false;
}

void waitUntilItHolds(pid_t pid, const std::string& path)
{
    for (int i = 0; i < 1000 && !holdsOpen(pid, path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(holdsOpen(pid, path)) << "the run never opened " << path;
}

// The exit status once the process ended, or -2 when it was still going
// after `limit` (it is then killed).
int waitWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An insert file that is a FIFO nobody writes to: the run waits for it, and
// a signal still ends that wait with the signal's status, leaving the page.
TEST_P(CliStop, WhileWaitingForTheInsertFile)
{
    const auto [signal, status] = GetParam();
    TempDir dir;
    const std::string fifo = dir.file("menu.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    dir.write("site/p.htm", "<!--s-->old<!--e-->\n");
    const int devNull = ::open("/dev/null", O_WRONLY);
    Child child = startCli({dir.file("site"), fifo, "<!--s-->", "<!--e-->", "*.htm"}, devNull);
    ::close(devNull);
    waitUntilItHolds(child.pid, fifo);
    ::kill(child.pid, signal);
    // The wait looks at the stop ten times a second; the bound only keeps a
    // hung run from hanging the test.
    EXPECT_EQ(waitWithin(child.pid, std::chrono::seconds(5)), status);
    EXPECT_EQ(readToEnd(child.out), "");
    EXPECT_EQ(dir.read("site/p.htm"), "<!--s-->old<!--e-->\n");
}

// Two runs whose trees overlap: the second waits for the first and says
// so once, both end well, and every page has the menu of the last run that
// covered it. The first run is held where it waits for its insert file (a
// FIFO), after it has taken the lock.
class CliTwoRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkfifo(dir.file("first.fifo").c_str(), 0600), 0);
        dir.write("second.htm", "second\n");
    }
    void writePages() const
    {
        for (const char* page : kPages)
            dir.write(std::string("site/") + page, "<!--s-->old<!--e-->\n");
    }
    // The first run, waiting on its insert file with the lock taken.
    Child startFirst(const std::string& startDir, int errFd) const
    {
        Child first = startCli({dir.file(startDir), dir.file("first.fifo"), "<!--s-->", "<!--e-->", "*.htm"}, errFd);
        waitUntilItHolds(first.pid, dir.file("first.fifo"));
        return first;
    }
    void releaseFirst() const { dir.write("first.fifo", "first\n"); }

    static constexpr const char* kPages[] = {"a.htm", "sub/b.htm", "sub/deep/c.htm", "other/d.htm"};
    TempDir dir;
};

TEST_F(CliTwoRuns, TheSecondWaitsForTheFirst)
{
    const std::string waiting = "Another run is working in this folder or in one around it. Waiting for it to end...\n";
    const struct {
        const char* first;
        const char* second;
    } overlaps[] = {{"site", "site"}, {"site", "site/sub"}, {"site/sub", "site"}, {"site/sub/deep", "site/sub"}};
    for (int round = 0; round < 10; ++round) {
        const auto& overlap = overlaps[round % std::size(overlaps)];
        SCOPED_TRACE(std::string(overlap.first) + " then " + overlap.second);
        writePages();
        int err1[2], err2[2];
        ASSERT_EQ(::pipe(err1), 0);
        ASSERT_EQ(::pipe(err2), 0);
        Child first = startFirst(overlap.first, err1[1]);
        ::close(err1[1]);
        Child second = startCli({dir.file(overlap.second), dir.file("second.htm"), "<!--s-->", "<!--e-->", "*.htm"},
                                err2[1]);
        ::close(err2[1]);
        // The second says that it waits before the first goes on.
        const std::string line = "splicewright: " + dir.file(overlap.second) + ": " + waiting;
        std::string err;
        char buffer[256];
        for (ssize_t n; err.size() < line.size() && (n = ::read(err2[0], buffer, sizeof buffer)) > 0;)
            err.append(buffer, static_cast<std::size_t>(n));
        EXPECT_EQ(err, line);
        releaseFirst();
        readToEnd(first.out);
        readToEnd(second.out);
        EXPECT_EQ(readToEnd(err1[0]), "");
        EXPECT_EQ(readToEnd(err2[0]), "") << "nothing after the line that it waits";
        EXPECT_EQ(waitFor(first.pid), 0);
        EXPECT_EQ(waitFor(second.pid), 0);
        const std::string secondTree = dir.file(overlap.second) + "/";
        for (const char* page : kPages) {
            const std::string path = dir.file(std::string("site/") + page);
            const bool lastSecond = path.starts_with(secondTree);
            const bool coveredFirst = path.starts_with(dir.file(overlap.first) + "/");
            const std::string expected = lastSecond     ? "<!--s-->second\n<!--e-->\n"
                                         : coveredFirst ? "<!--s-->first\n<!--e-->\n"
                                                        : "<!--s-->old<!--e-->\n";
            EXPECT_EQ(sw::test::readFile(path), expected) << page;
        }
    }
}

// With --no-wait a run on an overlapping tree ends at once with one line
// and does nothing; a run on a tree of its own goes on as usual.
TEST_F(CliTwoRuns, NoWaitEndsAtOnce)
{
    writePages();
    const int devNull = ::open("/dev/null", O_WRONLY);
    Child first = startFirst("site/sub", devNull);
    ::close(devNull);
    for (const char* startDir : {"site", "site/sub", "site/sub/deep", "site/other"}) {
        SCOPED_TRACE(startDir);
        const bool overlaps = std::string(startDir) != "site/other";
        Result r = runCli({"--no-wait", dir.file(startDir), dir.file("second.htm"), "<!--s-->", "<!--e-->", "*.htm"});
        EXPECT_EQ(r.status, overlaps ? 1 : 0);
        EXPECT_EQ(r.err, overlaps ? "splicewright: " + dir.file(startDir) +
                                        ": Another run is working in this folder or in one around it. Nothing done\n"
                                  : "");
    }
    EXPECT_EQ(dir.read("site/a.htm"), "<!--s-->old<!--e-->\n");
    EXPECT_EQ(dir.read("site/other/d.htm"), "<!--s-->second\n<!--e-->\n");
    releaseFirst();
    readToEnd(first.out);
    EXPECT_EQ(waitFor(first.pid), 0);
}

// A run that waits for another ends on a signal as any run does, and its
// tree is left to the other.
TEST_F(CliTwoRuns, AWaitingRunStopsOnASignal)
{
    writePages();
    const int devNull = ::open("/dev/null", O_WRONLY);
    Child first = startFirst("site", devNull);
    ::close(devNull);
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    Child second = startCli({dir.file("site/sub"), dir.file("second.htm"), "<!--s-->", "<!--e-->", "*.htm"}, err[1]);
    ::close(err[1]);
    std::string line;
    char c = 0;
    while (!line.ends_with('\n') && ::read(err[0], &c, 1) == 1)
        line += c;
    EXPECT_TRUE(line.ends_with("Waiting for it to end...\n")) << line;
    ::kill(second.pid, SIGTERM);
    EXPECT_EQ(waitWithin(second.pid, std::chrono::seconds(5)), 143);
    EXPECT_EQ(readToEnd(second.out), "");
    EXPECT_EQ(readToEnd(err[0]), "") << "no message after the stop";
    releaseFirst();
    readToEnd(first.out);
    EXPECT_EQ(waitFor(first.pid), 0);
    EXPECT_EQ(dir.read("site/sub/b.htm"), "<!--s-->first\n<!--e-->\n");
}

// Two runs started together on one tree, ten times: neither reports a
// problem, and the pages all have one run's menu, never a mix.
TEST_F(CliTwoRuns, StartedTogetherTheyNeverMeet)
{
    dir.write("first.htm", "first\n");
    for (int i = 0; i < 150; ++i)
        dir.write("site/p" + std::to_string(i) + ".htm", "<!--s-->old<!--e-->\n");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        int err1[2], err2[2];
        ASSERT_EQ(::pipe(err1), 0);
        ASSERT_EQ(::pipe(err2), 0);
        Child first = startCli({dir.file("site"), dir.file("first.htm"), "<!--s-->", "<!--e-->", "*.htm"}, err1[1]);
        Child second = startCli({dir.file("site"), dir.file("second.htm"), "<!--s-->", "<!--e-->", "*.htm"}, err2[1]);
        ::close(err1[1]);
        ::close(err2[1]);
        readToEnd(first.out);
        readToEnd(second.out);
        const std::string errs[] = {readToEnd(err1[0]), readToEnd(err2[0])};
        EXPECT_EQ(waitFor(first.pid), 0) << errs[0];
        EXPECT_EQ(waitFor(second.pid), 0) << errs[1];
        for (const std::string& err : errs)
            EXPECT_TRUE(err.empty() || err.ends_with("Waiting for it to end...\n")) << err;
        const std::string menu = dir.read("site/p0.htm");
        EXPECT_TRUE(menu == "<!--s-->first\n<!--e-->\n" || menu == "<!--s-->second\n<!--e-->\n") << menu;
        for (int i = 1; i < 150; ++i)
            ASSERT_EQ(dir.read("site/p" + std::to_string(i) + ".htm"), menu) << i;
    }
}

#endif

} // namespace
