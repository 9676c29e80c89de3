// The command-line tool with a job file: every block of it run in one pass,
// its errors before anything is touched, and the search for it upwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/testplatform.h"
#include "support/testsupport.h"

using sw::test::TempDir;

namespace {

using Result = sw::test::ProcessResult;

Result runCli(const std::vector<std::string>& args) { return sw::test::runProcess(SW_CLI_PATH, args); }

unsigned long long inodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

class CliJobFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("site/menu.htm", "<li>home</li>\n<li>news</li>\n");
        dir.write("site/footer.htm", "(c) us\n");
        dir.write("site/a.htm", "<!--menu start-->old<!--menu end-->\n<p>a</p>\n<!--foot start--><!--foot end-->\n");
        dir.write("site/news/b.htm", "<!--menu start--><!--menu end-->\n");
        dir.write("site/news/c.php", "<!--foot start-->x<!--foot end-->\n");
        dir.write("site/node_modules/d.htm", "<!--menu start--><!--menu end-->\n");
    }
    void writeJob(const std::string& text) { dir.write("site/splicewright.toml", text); }
    std::string jobFile() const { return dir.file("site/splicewright.toml"); }
    TempDir dir;
};

const char* const kMenuAndFooter = R"(exclude = ["node_modules"]

[[block]]
insert = "menu.htm"
start = "<!--menu start-->"
end = "<!--menu end-->"
masks = ["*.htm"]

[[block]]
insert = "footer.htm"
start = "<!--foot start-->"
end = "<!--foot end-->"
masks = ["*.htm", "*.php"]
)";

// A page with both blocks gets both in one replacement and is listed once;
// a page with one block gets that one; an excluded folder is left alone.
TEST_F(CliJobFile, AMenuAndAFooterInOneRun)
{
    writeJob(kMenuAndFooter);
    const auto inodeBefore = inodeOf(dir.file("site/a.htm"));
    Result r = runCli({"--job", jobFile()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("site/a.htm"), "<!--menu start--><li>home</li>\n<li>news</li>\n<!--menu end-->\n<p>a</p>\n"
                                      "<!--foot start-->(c) us\n<!--foot end-->\n");
    EXPECT_EQ(dir.read("site/news/b.htm"), "<!--menu start--><li>home</li>\n<li>news</li>\n<!--menu end-->\n");
    EXPECT_EQ(dir.read("site/news/c.php"), "<!--foot start-->(c) us\n<!--foot end-->\n");
    EXPECT_EQ(dir.read("site/node_modules/d.htm"), "<!--menu start--><!--menu end-->\n");
    if (!sw::test::kWindows) {
        EXPECT_NE(inodeOf(dir.file("site/a.htm")), inodeBefore) << "replaced by a new file";
    }
    // Each page once, whatever the number of its blocks.
    std::vector<std::string> listed;
    for (std::size_t at = 0, lf; (lf = r.out.find('\n', at)) != std::string::npos; at = lf + 1)
        listed.push_back(r.out.substr(at, lf - at));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{dir.file("site/a.htm"), dir.file("site/news/b.htm"),
                                                dir.file("site/news/c.php")}));

    // A second run finds everything up to date and touches nothing;
    // --check agrees.
    Result again = runCli({"--job", jobFile()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(runCli({"--job", jobFile(), "--check"}).status, 0);

    // The command line's line ends win over the job file's.
    Result crlf = runCli({"--job", jobFile(), "--line-ends=crlf", "--check"});
    EXPECT_EQ(crlf.status, 1);
    EXPECT_NE(crlf.out.find(dir.file("site/a.htm")), std::string::npos) << crlf.out;
}

// A bad job file is named with its line, exit 2, and no page is touched.
TEST_F(CliJobFile, ABadJobFileTouchesNothing)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[[block]]\ninsert = \"menu.htm\"\nstart = \"<!--menu start-->\"\nend = \"\"\nmasks = [\"*.htm\"]\n", ":4: "},
        {"colour = \"blue\"\n[[block]]\ninsert = \"menu.htm\"\nstart = \"a\"\nend = \"b\"\nmasks = [\"*.htm\"]\n", ":1: "},
        {"[[block]]\ninsert = \"menu.htm\"\nstart = \"a\"\nend = \"b\"\nmasks = [\"*.htm\"\n", ":"},
    };
    for (const auto& [text, where] : cases) {
        writeJob(text);
        Result r = runCli({"--job", jobFile()});
        EXPECT_EQ(r.status, 2) << text;
        EXPECT_TRUE(r.err.starts_with("splicewright-cli: " + jobFile() + where)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(dir.read("site/a.htm"), "<!--menu start-->old<!--menu end-->\n<p>a</p>\n<!--foot start--><!--foot end-->\n");
    EXPECT_EQ(runCli({"--job", dir.file("nowhere.toml")}).status, 2);
    EXPECT_EQ(runCli({"--job", jobFile(), dir.file("site")}).status, 2) << "a job file and a START_DIR";
}

// A typo in a block's marker: the block is named by its line, exit 1.
TEST_F(CliJobFile, ABlockThatNoPageHoldsIsNamedByItsLine)
{
    std::string text = kMenuAndFooter;
    text.replace(text.find("<!--foot start-->"), 17, "<!--fot start-->");
    writeJob(text);
    Result r = runCli({"--job", jobFile()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(jobFile() + ":9: warning: no file holds both markers \"<!--fot start-->\""), std::string::npos)
        << r.err;
    EXPECT_EQ(dir.read("site/news/b.htm"), "<!--menu start--><li>home</li>\n<li>news</li>\n<!--menu end-->\n");
}

// Without START_DIR the tool finds splicewright.toml here or above, and
// says which with -v. POSIX only: the test changes the tool's folder
// through a shell.
TEST_F(CliJobFile, FoundFromAFolderBelow)
{
    if (sw::test::kWindows)
        GTEST_SKIP() << "starts the tool in another folder through sh";
    writeJob(kMenuAndFooter);
    Result r = sw::test::runProcess("/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" -v", "sh", dir.file("site/news"),
                                                SW_CLI_PATH});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("splicewright: job file: " + jobFile() + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("site/news/c.php"), "<!--foot start-->(c) us\n<!--foot end-->\n");

    Result none = sw::test::runProcess("/bin/sh", {"-c", "cd / && exec \"$1\"", "sh", SW_CLI_PATH});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("no START_DIR given and no splicewright.toml"), std::string::npos) << none.err;
}

} // namespace
