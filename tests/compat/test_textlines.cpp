// The line rules over a byte buffer: what a line is, and the two texts the
// splice builds from a file (the source text and the insert text).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// On the vector paths of the processor's widest kind and on the narrow
// ones, where the processor has both.
class AsCrLf : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (sw::plat::testing::useWideVectors(GetParam()) != GetParam())
            GTEST_SKIP() << "no AVX-512 with VBMI2 on this processor";
    }
    void TearDown() override { sw::plat::testing::useWideVectors(true); }
};

INSTANTIATE_TEST_SUITE_P(Vectors, AsCrLf, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Wide" : "Narrow"); });

// The bytes come back as they are, with no copy, exactly when every break
// is CR LF already. The pages are scanned in blocks: breaks fall on each
// side of a block's end, and a CR LF across it, in buffers long enough to
// hold several blocks.
TEST_P(AsCrLf, TheBytesThemselvesExactlyWhenEveryBreakIsCrLf)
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
    // Nothing but LFs: each of them doubles, up to the last byte.
    for (std::size_t length = 0; length <= 70; ++length)
        check(std::string(length, '\n'));
    // No CR at all, as most pages of LF lines are: lines shorter and longer
    // than a block, LFs side by side, and the copy said to be LFs made CR LF.
    for (int n = 0; n < 3000; ++n) {
        std::string bytes;
        const std::size_t lines = random() % 12;
        for (std::size_t i = 0; i < lines; ++i)
            bytes += std::string(random() % (random() % 2 ? 40 : 3), "ab"[random() % 2]) + "\n";
        bytes += std::string(random() % 20, 'z');
        check(bytes);
        std::string scratch;
        bool onlyLfs = false;
        sw::plat::asCrLf(bytes, scratch, &onlyLfs);
        ASSERT_EQ(onlyLfs, lines > 0) << ::testing::PrintToString(bytes);
    }
    // All CR LF but for one break, at every place, over several blocks of
    // the widest kind (a CR LF stands across their edge).
    std::string crlf;
    while (crlf.size() < 200)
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

namespace {

// A line at a time: the next LF of the old bytes, the line before it
// compared whole, then its LF against a CR LF.
std::pair<std::size_t, std::size_t> frontByLines(std::string_view old, std::string_view now)
{
    std::size_t i = 0, j = 0;
    while (i < old.size()) {
        const std::size_t lf = std::min(old.find('\n', i), old.size());
        const std::size_t len = lf - i;
        if (len > now.size() - j || old.substr(i, len) != now.substr(j, len))
            break;
        i += len;
        j += len;
        if (lf == old.size() || now.size() - j < 2 || now.substr(j, 2) != "\r\n")
            break;
        i += 1;
        j += 2;
    }
    return {i, j};
}

std::pair<std::size_t, std::size_t> backByLines(std::string_view old, std::string_view now)
{
    std::size_t i = old.size(), j = now.size();
    while (i > 0) {
        const std::size_t lf = i == 0 ? std::string_view::npos : old.rfind('\n', i - 1);
        const std::size_t lineStart = lf == std::string_view::npos ? 0 : lf + 1;
        const std::size_t len = i - lineStart;
        if (len > j || old.substr(lineStart, len) != now.substr(j - len, len))
            break;
        i -= len;
        j -= len;
        if (lf == std::string_view::npos || j < 2 || now.substr(j - 2, 2) != "\r\n")
            break;
        i -= 1;
        j -= 2;
    }
    return {old.size() - i, now.size() - j};
}

} // namespace

// The walks that find the stretches where only LFs became CR LF agree with
// a walk a line at a time, whatever breaks, lengths and differences: lines
// shorter and longer than the blocks the walks compare at once, CRs of the
// old bytes' own, and a change anywhere.
TEST(LfAsCrLf, FrontAndBackAgreeWithALineAtATime)
{
    std::mt19937 random(20270102);
    for (int round = 0; round < 20000; ++round) {
        const unsigned lineEvery = std::array<unsigned, 3>{3, 12, 40}[random() % 3];
        std::string old;
        const std::size_t size = random() % 200;
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned r = random() % (lineEvery * 4);
            old += r < 4 ? '\n' : r == 4 ? '\r' : "ab"[r % 2];
        }
        std::string now;
        for (const char c : old)
            now += c == '\n' ? std::string("\r\n") : std::string(1, c);
        // A change: none, bytes replaced, or one break left as it was.
        switch (random() % 3) {
        case 0:
            break;
        case 1: {
            const std::size_t at = now.empty() ? 0 : random() % now.size();
            now.replace(at, std::min<std::size_t>(now.size() - at, random() % 20), std::string(random() % 20, "x\n\r"[random() % 3]));
            break;
        }
        default:
            if (const std::size_t crlf = now.find("\r\n", now.empty() ? 0 : random() % now.size()); crlf != std::string::npos)
                now.erase(crlf, 1);
        }
        SCOPED_TRACE(::testing::PrintToString(old) + " / " + ::testing::PrintToString(now));
        ASSERT_EQ(sw::plat::lfAsCrLfFront(old, now), frontByLines(old, now));
        ASSERT_EQ(sw::plat::lfAsCrLfBack(old, now), backByLines(old, now));
    }
}
