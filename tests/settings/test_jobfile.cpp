// The job file: what a good one becomes, every bad one with the line and
// message the user is shown, and the search for it from a folder upwards.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/job.h"
#include "settings/jobfile.h"
#include "support/testsupport.h"

using sw::Job;
using sw::JobBlock;
using sw::JobFileError;
using sw::LineEnds;
using sw::test::TempDir;

namespace {

using Strings = std::vector<std::string>;

// The job in a form that fails readably.
std::string describe(const Job& job)
{
    // The text is longer than its opening bracket once an item is in it, and from then on a
    // separator goes first: "a" and "b" give "[a, b]", and an empty list gives "[]".
    auto list = [](const Strings& texts) {
        std::string out = "[";
        for (const std::string& text : texts)
            out += (out.size() > 1 ? ", " : "") + text;
        return out + "]";
    };
    std::string out = "start-dir " + job.startDir + "\nexclude " + list(job.excludes) + "\nline-ends " +
                      (job.lineEnds == LineEnds::Keep ? "keep" : "crlf") + "\nsource " + job.source + "\n";
    // Includes the line of each block, so a comparison of two descriptions also checks the
    // positions that later messages would refer to. A new field of Job has to be added here, or
    // the comparison will not notice it.
    for (const JobBlock& block : job.blocks)
        out += "block at line " + std::to_string(block.line) + ": " + block.insertFile + " " + block.startMarker +
               " " + block.endMarker + " masks " + list(block.masks) + " exclude " + list(block.excludes) + "\n";
    return out;
}

// The error's text, or "(no error)".
std::string errorOf(const std::string& path)
{
    // Only JobFileError is turned into text. An exception of another type passes through and fails
    // the calling test, so a bad file cannot be reported in some other way unnoticed.
    try {
        sw::loadJobFile(path);
    } catch (const JobFileError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(JobFile, AMenuAndAFooterWithPathsFromTheJobFilesFolder)
{
    TempDir tmp;
    // An absolute path outside the job file's folder. It must come out unchanged, while the
    // relative paths are joined to the folder "site", not to the current folder of the process.
    const std::string footer = tmp.file("shared/footer.htm");
    const std::string path = tmp.file("site/splicewright.toml");
    // The footer's path stands in single quotes, which in TOML take backslashes as they are, so a
    // Windows path needs no escaping. The footer's markers use double quotes to cover the other
    // form of string.
    tmp.write("site/splicewright.toml", "# the site's two blocks\n"
                                        "start-dir = 'public'\n"
                                        "exclude = ['node_modules', 'drafts/*.htm']\n"
                                        "line-ends = 'crlf'\n"
                                        "\n"
                                        "[[block]]\n"
                                        "insert = 'parts/menu.htm'\n"
                                        "start = '<!--menu start-->'\n"
                                        "end = '<!--menu end-->'\n"
                                        "masks = ['*.htm', '*.php']\n"
                                        "\n"
                                        "[[block]]\n"
                                        "insert = '" + footer + "'\n"
                                        "start = \"<!--footer start-->\"\n"
                                        "end = \"<!--footer end-->\"\n"
                                        "masks = ['*.htm']\n"
                                        "exclude = ['news/**']\n");

    Job expected;
    expected.startDir = tmp.file("site/public");
    // Exclude patterns and masks stay as written. Only start-dir and insert are turned into full
    // paths.
    expected.excludes = {"node_modules", "drafts/*.htm"};
    expected.lineEnds = LineEnds::CrLf;
    expected.blocks = {
        JobBlock{tmp.file("site/parts/menu.htm"), "<!--menu start-->", "<!--menu end-->", {"*.htm", "*.php"}, {}, 6},
        JobBlock{footer, "<!--footer start-->", "<!--footer end-->", {"*.htm"}, {"news/**"}, 12},
    };
    expected.source = path;
    EXPECT_EQ(describe(sw::loadJobFile(path)), describe(expected));
}

TEST(JobFile, TheDefaultsAreTheJobFilesFolderNoExcludesAndKeptLineEnds)
{
    TempDir tmp;
    tmp.write("splicewright.toml", "[[block]]\ninsert = 'menu.htm'\nstart = '<s>'\nend = '<e>'\nmasks = ['*']\n");
    const Job job = sw::loadJobFile(tmp.file("splicewright.toml"));
    EXPECT_EQ(job.startDir, tmp.path());
    EXPECT_EQ(job.excludes, Strings{});
    EXPECT_EQ(job.lineEnds, LineEnds::Keep);
    ASSERT_EQ(job.blocks.size(), 1u);
    EXPECT_EQ(job.blocks[0].insertFile, tmp.file("menu.htm"));
    EXPECT_EQ(job.blocks[0].excludes, Strings{});

    // "." names the job file's folder itself.
    tmp.write("dot.toml", "start-dir = '.'\n[[block]]\ninsert = 'm'\nstart = '<s>'\nend = '<e>'\nmasks = ['*']\n");
    // The result must equal the plain folder path, without a "/." left at its end.
    EXPECT_EQ(sw::loadJobFile(tmp.file("dot.toml")).startDir, tmp.path());
}

struct BadFile {
    const char* what;
    const char* text;
    int line; // 0: the message is about the whole file
    // Without the file and line in front, which the test adds itself when it checks the full text.
    const char* message;
};

// One good block to put after a bad top level.
#define GOOD_BLOCK "[[block]]\ninsert = 'm.htm'\nstart = '<s>'\nend = '<e>'\nmasks = ['*.htm']\n"

const BadFile kBadFiles[] = {
    {"not TOML", "start-dir = \n" GOOD_BLOCK, 1, "Error while parsing key-value pair: expected value, saw '\\n'"},
    {"a key given twice", GOOD_BLOCK "start = '<t>'\n", 6,
     "Error while parsing key-value pair: cannot redefine existing string 'start'"},
    {"not UTF-8", "# caf\xE9\n" GOOD_BLOCK, 1, "Encountered invalid utf-8 sequence"},
    {"an unknown key", "line-ends = 'keep'\nstartdir = 'public'\n" GOOD_BLOCK, 2, "unknown key 'startdir'"},
    {"an unknown key in a block", "[[block]]\ninsert = 'm.htm'\nstart = '<s>'\nend = '<e>'\nmask = ['*.htm']\n", 5,
     "unknown key 'mask' in [[block]]"},
    {"no insert", "\n[[block]]\nstart = '<s>'\nend = '<e>'\nmasks = ['*.htm']\n", 2, "[[block]] has no 'insert'"},
    {"no start", "[[block]]\ninsert = 'm.htm'\nend = '<e>'\nmasks = ['*.htm']\n", 1, "[[block]] has no 'start'"},
    {"no end in the second block", GOOD_BLOCK "[[block]]\ninsert = 'f.htm'\nstart = '<s>'\nmasks = ['*.htm']\n", 6,
     "[[block]] has no 'end'"},
    {"no masks", "[[block]]\ninsert = 'm.htm'\nstart = '<s>'\nend = '<e>'\n", 1, "[[block]] has no 'masks'"},
    {"an empty start marker", "[[block]]\ninsert = 'm.htm'\nstart = ''\nend = '<e>'\nmasks = ['*.htm']\n", 3,
     "'start' is empty"},
    {"an empty end marker", "[[block]]\ninsert = 'm.htm'\nstart = '<s>'\nend = \"\"\nmasks = ['*.htm']\n", 4,
     "'end' is empty"},
    {"an empty insert", "[[block]]\ninsert = ''\nstart = '<s>'\nend = '<e>'\nmasks = ['*.htm']\n", 2,
     "'insert' is empty"},
    {"an empty start-dir", "start-dir = ''\n" GOOD_BLOCK, 1, "'start-dir' is empty"},
    {"a marker that is a number", "[[block]]\ninsert = 'm.htm'\nstart = 3\nend = '<e>'\nmasks = ['*.htm']\n", 3,
     "'start' must be a text in quotes"},
    {"masks as one text", "[[block]]\ninsert = 'm.htm'\nstart = '<s>'\nend = '<e>'\nmasks = '*.htm'\n", 5,
     "'masks' must be a list of texts in quotes"},
    {"a mask that is a number", "[[block]]\ninsert = 'm.htm'\nstart = '<s>'\nend = '<e>'\nmasks = [\n  '*.htm',\n  4,\n]\n",
     7, "'masks' must be a list of texts in quotes"},
    {"no masks in the list", "[[block]]\ninsert = 'm.htm'\nstart = '<s>'\nend = '<e>'\nmasks = []\n", 5,
     "'masks' is empty"},
    {"an empty exclude", "exclude = ['_site', '']\n" GOOD_BLOCK, 1, "an empty text in 'exclude'"},
    {"exclude as a table", "exclude = { name = '_site' }\n" GOOD_BLOCK, 1,
     "'exclude' must be a list of texts in quotes"},
    {"unknown line ends", "line-ends = 'lf'\n" GOOD_BLOCK, 1, "'line-ends' must be \"keep\" or \"crlf\""},
    {"a block as one table", "[block]\ninsert = 'm.htm'\n", 1, "'block' must be tables written [[block]]"},
    {"no block", "start-dir = 'public'\n", 0, "no [[block]]: the job has nothing to insert"},
    {"an empty file", "", 0, "no [[block]]: the job has nothing to insert"},
};

#undef GOOD_BLOCK

TEST(JobFile, EveryBadFileIsNamedWithItsLineAndWhatIsWrong)
{
    TempDir tmp;
    const std::string path = tmp.file("splicewright.toml");
    for (const BadFile& row : kBadFiles) {
        // Each row overwrites the same file, so the path in the messages stays the same and what
        // differs is the text.
        tmp.write("splicewright.toml", row.text);
        try {
            sw::loadJobFile(path);
            // Does not end the test, so one row that loads by mistake does not hide the results of
            // the rows after it.
            ADD_FAILURE() << row.what << ": loaded";
        } catch (const JobFileError& e) {
            EXPECT_EQ(e.file(), path) << row.what;
            EXPECT_EQ(e.line(), row.line) << row.what;
            EXPECT_EQ(e.message(), row.message) << row.what;
            const std::string where = row.line > 0 ? path + ":" + std::to_string(row.line) : path;
            EXPECT_EQ(std::string(e.what()), where + ": " + row.message) << row.what;
        }
    }
}

TEST(JobFile, AFileThatCannotBeReadIsNamedWithoutALine)
{
    TempDir tmp;
    // One path does not exist and the other is a folder, which exists but cannot be read as a
    // file.
    for (const std::string& path : {tmp.file("missing.toml"), tmp.path()}) {
        const std::string text = errorOf(path);
        // Found at position 0, so the text starts with the path. The blank right after the colon
        // shows that no line number was put in between.
        EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;
        // The 2 stands for the colon and the blank, so anything longer has a reason after them.
        EXPECT_GT(text.size(), path.size() + 2) << "no reason given: " << text;
    }
    // A large file is not read as a job at all.
    tmp.write("big.toml", std::string(2 << 20, '#'));
    // The file is 2 MiB of '#', a single long comment and so valid TOML. Without the size limit it
    // would be reported as having no [[block]] instead.
    EXPECT_EQ(errorOf(tmp.file("big.toml")), tmp.file("big.toml") + ": larger than 1 MiB: not a job file");
}

TEST(JobFile, TheSearchTakesTheNearestJobFileUpwardsAndPassesOverFolders)
{
    TempDir tmp;
    tmp.mkdir("a/b/c");
    const std::string start = tmp.file("a/b/c");
    tmp.mkdir("a/b/splicewright.toml"); // a folder of that name is not a job file
    // An empty file is enough: the search goes by name and kind and does not load what it finds,
    // although loading this one would fail for want of a block.
    tmp.write("a/splicewright.toml", "");
    EXPECT_EQ(sw::findJobFile(start), tmp.file("a/splicewright.toml"));

    // The file in "a" is still there, so this shows that the search stops at the first match on
    // its way up.
    tmp.write("a/b/c/splicewright.toml", "");
    EXPECT_EQ(sw::findJobFile(start), tmp.file("a/b/c/splicewright.toml"));

    // From the test's own folder only one outside it could be found.
    const std::optional<std::string> above = sw::findJobFile(tmp.path());
    // The folders above the temporary one are not under the test's control, and a job file may lie
    // in one of them. So the test accepts no result or one from outside, but not a file from below
    // the starting folder, where two exist by now.
    if (above) {
        EXPECT_NE(above->rfind(tmp.path(), 0), 0u) << *above;
    }
}

} // namespace
