// The Windows command-line splitting and the application title.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "compat/cmdline.h"

using sw::plat::applicationTitle;
using sw::plat::CommandLine;
using sw::plat::splitCommandLine;

namespace {

// Checks the splitting of a command line into tokens, the numbering of those tokens, and the title
// taken from a program path. Each table row becomes its own test, which compares the whole token
// vector, so order and count matter as well as text. The CommandLine test takes its input from the
// splitter, so a splitting error shows up there too.
struct SplitRow {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // or underscores.
    const char* name;
    std::string line;
    std::vector<std::string> tokens;
};

// Keeps test names short in listings instead of a dump of the row's bytes.
void PrintTo(const SplitRow& c, std::ostream* os) { *os << c.name; }

class SplitCommandLine : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitCommandLine, GivesTheTokens)
{
    EXPECT_EQ(splitCommandLine(GetParam().line), GetParam().tokens);
}

// A quote switches blanks between separating and ordinary and is itself dropped: a"b c"d gives the
// one token ab cd. In """x y" the first two quotes are skipped as an empty pair and the third
// opens the stretch. The NUL row passes its length, 5, because the string would otherwise end
// before the NUL.
const SplitRow kSplitRows[] = {
    {"Empty", "", {}},
    {"OnlySeparators", " \t\r\n\x01\x1f ", {}},
    {"ProgramOnly", "sw.exe", {"sw.exe"}},
    {"BlanksAndTabs", "  sw.exe\ta   b\t", {"sw.exe", "a", "b"}},
    {"EveryControlCharSeparates", std::string("p\x01" "a\x1f" "b\x0b" "c"), {"p", "a", "b", "c"}},
    {"HighBytesAreOrdinary", "p \x80\xff\xa0x", {"p", "\x80\xff\xa0x"}},
    {"QuotedBlanks", "p \"<!--mymenu start-->\" x", {"p", "<!--mymenu start-->", "x"}},
    {"StretchesJoin", "p a\"b c\"d", {"p", "ab cd"}},
    {"UnclosedQuoteRunsToEnd", "p \"a b  ", {"p", "a b  "}},
    {"LeadingPairSkipped", "p \"\" a", {"p", "a"}},
    {"LeadingPairsSkippedRepeatedly", "p \"\"\"\" \"\"a", {"p", "a"}},
    {"EmptyArgumentsVanish", "p \"\" \"\" b \"\"", {"p", "b"}},
    {"PairInsideAddsNothing", "p a\"\"b", {"p", "ab"}},
    {"PairAtStartThenQuoted", "p \"\"\"x y\"", {"p", "x y"}},
    {"NoEscapeBackslashBeforeQuote", "p \"C:\\dir\\\" next", {"p", "C:\\dir\\", "next"}},
    {"BackslashQuoteOutsideStretch", "p a\\\"b c\"", {"p", "a\\b c"}},
    {"LoneQuoteAtEndIsNoToken", "p a \"", {"p", "a"}},
    {"NulEndsTheLine", std::string("p a\0b", 5), {"p", "a"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, SplitCommandLine, ::testing::ValuesIn(kSplitRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, CountsArgumentsAfterTheProgramAndGivesEmptyBeyond)
{
    // Five tokens give a count of 4, since index 0 is the program.
    const CommandLine cl(splitCommandLine("C:\\Tools\\sw.exe C:\\site\\ ins.nav.htm \"<!--nav start-->\" \"<!--nav end-->\""));
    EXPECT_EQ(cl.ParamCount(), 4);
    EXPECT_EQ(cl.ParamStr(0), "C:\\Tools\\sw.exe");
    EXPECT_EQ(cl.ParamStr(1), "C:\\site\\");
    EXPECT_EQ(cl.ParamStr(3), "<!--nav start-->");
    EXPECT_EQ(cl.ParamStr(4), "<!--nav end-->");
    EXPECT_EQ(cl.ParamStr(5), "");
    EXPECT_EQ(cl.ParamStr(-1), "");

    const CommandLine none({});
    EXPECT_EQ(none.ParamCount(), 0);
    EXPECT_EQ(none.ParamStr(0), "");
}

TEST(ApplicationTitle, FollowsTheExecutableName)
{
    // The name starts after the last slash and ends at its first dot, so SPLICE.Wright.exe gives
    // Splice. The first character keeps its case, and later ASCII capitals become small.
    const std::pair<std::string, std::string> rows[] = {
        {"splicewright", "splicewright"},
        {"/usr/local/bin/splicewright", "splicewright"},
        {"./build/app/SpliceWright", "Splicewright"},
        {"SPLICE.Wright.exe", "Splice"},
        {"/opt/x.y/tool", "tool"},
        {"/a/b/", ""},
        {"\xc3\x84PFEL", "\xc3\x84pfel"},
        {"", ""},
    };
    for (const auto& [path, title] : rows)
        EXPECT_EQ(applicationTitle(path), title) << path;
}

} // namespace
