// The line rules over a byte buffer: what a line is, and the two texts the
// splice builds from a file (the source text and the insert text).
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include <string>
#include <vector>

#include "compat/textlines.h"
#include "support/testsupport.h"

namespace {

using namespace std::string_literals;
using sw::plat::appendInsertText;
using sw::plat::appendSourceText;
using sw::plat::LineReader;

struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines; // what LineReader yields until eof
    std::string source;             // appendSourceText
    std::string insert;             // appendInsertText
};

// Keeps test names short in listings instead of a dump of the row's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> readLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    LineReader reader(bytes);
    while (!reader.eof())
        lines.emplace_back(reader.readLine());
    return lines;
}

class LineRules : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRules, LinesSourceTextAndInsertText)
{
    const LineCase& c = GetParam();
    EXPECT_EQ(readLines(c.bytes), c.lines);

    std::string source;
    appendSourceText(c.bytes, source);
    EXPECT_EQ(source, c.source);

    std::string insert;
    appendInsertText(c.bytes, insert);
    EXPECT_EQ(insert, c.insert);

    // Both append to what the output already holds.
    std::string prefixed = "PRE";
    appendSourceText(c.bytes, prefixed);
    EXPECT_EQ(prefixed, "PRE" + c.source);
    prefixed = "PRE";
    appendInsertText(c.bytes, prefixed);
    EXPECT_EQ(prefixed, "PRE" + c.insert);
}

const LineCase kLineCases[] = {
    {"Empty", "", {}, "", ""},
    {"OnlyLf", "\n", {""}, "", "\r\n"},
    {"OnlyCrLf", "\r\n", {""}, "", "\r\n"},
    {"OnlyCr", "\r", {""}, "", "\r\n"},
    {"NoFinalBreak", "abc", {"abc"}, "abc", "abc\r\n"},
    {"Lf", "a\nb\n", {"a", "b"}, "a\r\nb", "a\r\nb\r\n"},
    {"CrLf", "a\r\nb\r\n", {"a", "b"}, "a\r\nb", "a\r\nb\r\n"},
    {"LoneCr", "a\rb\r", {"a", "b"}, "a\r\nb", "a\r\nb\r\n"},
    {"LoneCrInsideALine", "a\rb\r\n", {"a", "b"}, "a\r\nb", "a\r\nb\r\n"},
    {"LfCr", "a\n\rb", {"a", "", "b"}, "a\r\n\r\nb", "a\r\n\r\nb\r\n"},
    {"LfCrLf", "a\n\r\nb", {"a", "", "b"}, "a\r\n\r\nb", "a\r\n\r\nb\r\n"},
    {"CrCrLf", "a\r\r\nb", {"a", "", "b"}, "a\r\n\r\nb", "a\r\n\r\nb\r\n"},
    {"MixedBreaks", "1\r\n2\n3\r4\r\n", {"1", "2", "3", "4"}, "1\r\n2\r\n3\r\n4", "1\r\n2\r\n3\r\n4\r\n"},
    {"TrailingBlankLines", "a\n\n\n", {"a", "", ""}, "a\r\n\r\n", "a\r\n\r\n\r\n"},
    {"TrailingBlankLinesCrLf", "a\r\n\r\n", {"a", ""}, "a\r\n", "a\r\n\r\n"},
    {"LeadingBlankLine", "\nab", {"", "ab"}, "\r\nab", "\r\nab\r\n"},
    {"FinalCtrlZDropped", "a\r\n\x1A", {"a"}, "a", "a\r\n"},
    {"FinalCtrlZWithoutBreak", "ab\x1A", {"ab"}, "ab", "ab\r\n"},
    {"OnlyCtrlZ", "\x1A", {}, "", ""},
    {"CtrlZInTheMiddleKept", "a\x1A" "b\nc", {"a\x1A" "b", "c"}, "a\x1A" "b\r\nc", "a\x1A" "b\r\nc\r\n"},
    {"CtrlZAtLineStartKept", "a\n\x1A" "b\n", {"a", "\x1A" "b"}, "a\r\n\x1A" "b", "a\r\n\x1A" "b\r\n"},
    {"OnlyTheLastCtrlZDropped", "a\x1A\x1A", {"a\x1A"}, "a\x1A", "a\x1A\r\n"},
    {"CtrlZBeforeTheFinalBreakKept", "a\x1A\n", {"a\x1A"}, "a\x1A", "a\x1A\r\n"},
    {"NulKept", "a\0b\n\0"s, {"a\0b"s, "\0"s}, "a\0b\r\n\0"s, "a\0b\r\n\0\r\n"s},
    {"HighBytesKept", "\xff\xfe\x80\n", {"\xff\xfe\x80"}, "\xff\xfe\x80", "\xff\xfe\x80\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, LineRules, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The splice's own way of building the texts, one line at a time: read a
// line, then test for the end. The fast functions must agree with it.
std::string sourceByLines(const std::string& bytes)
{
    std::string out;
    LineReader reader(bytes);
    for (;;) {
        std::string_view line = reader.readLine();
        out.append(line);
        if (reader.eof())
            return out;
        out += "\r\n";
    }
}

std::string insertByLines(const std::string& bytes)
{
    std::string out;
    LineReader reader(bytes);
    while (!reader.eof()) {
        out.append(reader.readLine());
        out += "\r\n";
    }
    return out;
}

// Every buffer of up to seven bytes over the bytes that matter to the rules.
TEST(LineRulesExhaustive, FastTextsAgreeWithLineByLineReading)
{
    const char alphabet[] = {'a', '\r', '\n', '\x1A', '\0'};
    constexpr int kBase = sizeof alphabet;
    int checked = 0;
    for (int length = 0; length <= 7; ++length) {
        int combinations = 1;
        for (int i = 0; i < length; ++i)
            combinations *= kBase;
        for (int n = 0; n < combinations; ++n) {
            std::string bytes;
            for (int i = 0, rest = n; i < length; ++i, rest /= kBase)
                bytes += alphabet[rest % kBase];
            std::string source, insert;
            appendSourceText(bytes, source);
            appendInsertText(bytes, insert);
            ASSERT_EQ(source, sourceByLines(bytes)) << ::testing::PrintToString(bytes);
            ASSERT_EQ(insert, insertByLines(bytes)) << ::testing::PrintToString(bytes);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 1 + 5 + 25 + 125 + 625 + 3125 + 15625 + 78125);
}

// Long runs between breaks, canonical breaks before the first one that must
// change, and a break right at the end of a run.
TEST(LineRulesLongText, LongRunsAndMixedBreaks)
{
    const std::string longLine(100000, 'x');
    const std::string bytes = longLine + "\r\n" + longLine + "\r\n" + longLine + "\n" + longLine + "\r" + "tail";
    const std::string expected =
        longLine + "\r\n" + longLine + "\r\n" + longLine + "\r\n" + longLine + "\r\n" + "tail";
    std::string source;
    appendSourceText(bytes, source);
    EXPECT_EQ(source, expected);
    std::string insert;
    appendInsertText(bytes, insert);
    EXPECT_EQ(insert, expected + "\r\n");

    std::string lfOnly;
    std::string crlf;
    for (int i = 0; i < 5000; ++i) {
        lfOnly += "line " + std::to_string(i) + "\n";
        crlf += "line " + std::to_string(i) + "\r\n";
    }
    std::string converted;
    appendInsertText(lfOnly, converted);
    EXPECT_EQ(converted, crlf);
    // Only breaks: the output is twice the input.
    for (char brk : {'\n', '\r'}) {
        std::string doubled;
        appendInsertText(std::string(100000, brk), doubled);
        std::string expectedBreaks;
        for (int i = 0; i < 100000; ++i)
            expectedBreaks += "\r\n";
        EXPECT_EQ(doubled, expectedBreaks);
    }

    // A file already in CR LF comes back as itself, minus its final break.
    std::string same;
    appendSourceText(crlf, same);
    EXPECT_EQ(same, crlf.substr(0, crlf.size() - 2));
}

} // namespace

TEST(ExpandBareLfInPlace, EveryLfBecomesCrLfOnlyWhenThereIsNoCr)
{
    const struct {
        std::string in;
        bool expanded;
        std::string out;
    } rows[] = {
        {"", true, ""},
        {"abc", true, "abc"},
        {"\n", true, "\r\n"},
        {"a\nb", true, "a\r\nb"},
        {"\n\nx\n", true, "\r\n\r\nx\r\n"},
        {std::string("\0\n\x1A", 3), true, std::string("\0\r\n\x1A", 4)},
        {"a\r\nb\n", false, "a\r\nb\n"},
        {"lone\rcr", false, "lone\rcr"},
    };
    for (const auto& row : rows) {
        std::string bytes = row.in;
        EXPECT_EQ(sw::plat::expandBareLfInPlace(bytes), row.expanded) << ::testing::PrintToString(row.in);
        EXPECT_EQ(bytes, row.out) << ::testing::PrintToString(row.in);
    }
}

TEST(FindBytes, FirstOccurrenceFromAPosition)
{
    using sw::plat::findBytes;
    constexpr auto npos = std::string_view::npos;
    const std::string text = std::string("ab\0ab<x>", 8);
    EXPECT_EQ(findBytes(text, "ab"), 0u);
    EXPECT_EQ(findBytes(text, "ab", 1), 3u);
    EXPECT_EQ(findBytes(text, std::string_view("\0a", 2)), 2u);
    EXPECT_EQ(findBytes(text, "<x>", 5), 5u);
    EXPECT_EQ(findBytes(text, "<x>", 6), npos);
    EXPECT_EQ(findBytes(text, ""), npos) << "an empty pattern is never found";
    EXPECT_EQ(findBytes(text, "ab", 99), npos);
    EXPECT_EQ(findBytes("", "a"), npos);
}


// The bytes come back as they are, with no copy, exactly when every break
// is CR LF already: random texts, and a text of CR LF lines with one break
// spoiled at each place.
TEST(AsCrLf, TheBytesThemselvesExactlyWhenEveryBreakIsCrLf)
{
    std::mt19937 random(20270101);
    auto check = [](const std::string& bytes) {
        std::string scratch;
        const std::string_view got = sw::plat::asCrLf(bytes, scratch);
        const std::string want = sw::test::withCrLf(bytes);
        ASSERT_EQ(std::string(got), want) << ::testing::PrintToString(bytes);
        ASSERT_EQ(got.data() == bytes.data(), want == bytes) << ::testing::PrintToString(bytes);
    };
    for (std::size_t length = 0; length <= 70; ++length)
        for (int n = 0; n < 300; ++n) {
            std::string bytes;
            for (std::size_t i = 0; i < length; ++i) {
                const unsigned r = random() % 10;
                bytes += r == 0 ? '\r' : r == 1 ? '\n' : 'a';
            }
            check(bytes);
        }
    // All CR LF but for one break, at every place.
    std::string crlf;
    while (crlf.size() < 64)
        crlf += "abc\r\n";
    check(crlf);
    for (std::size_t at = 0; at < crlf.size(); ++at) {
        std::string bytes = crlf;
        if (bytes[at] == '\r' || bytes[at] == '\n') {
            check(bytes.erase(at, 1));
        } else {
            for (const char brk : {'\r', '\n'}) {
                bytes[at] = brk;
                check(bytes);
            }
        }
    }
}
