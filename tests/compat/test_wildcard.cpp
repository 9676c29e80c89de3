// Wildcard masks: the rewrite of a mask into an expression, and matching
// with the Windows rules (DOS_STAR, DOS_QM, DOS_DOT, case-insensitive ASCII).
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compat/wildcard.h"

using namespace sw::plat;

namespace {

MaskToken lit(char c) { return {MaskTokenKind::Literal, c}; }
const MaskToken kStar{MaskTokenKind::Star};
const MaskToken kQ{MaskTokenKind::Question};
const MaskToken kDosStar{MaskTokenKind::DosStar};
const MaskToken kDosQm{MaskTokenKind::DosQm};
const MaskToken kDosDot{MaskTokenKind::DosDot};

MaskExpression lits(const std::string& text)
{
    MaskExpression e;
    for (char c : text)
        e.push_back(lit(c));
    return e;
}

MaskExpression cat(std::initializer_list<MaskExpression> parts)
{
    MaskExpression e;
    for (const auto& p : parts)
        e.insert(e.end(), p.begin(), p.end());
    return e;
}

std::string describe(const MaskExpression& expr)
{
    std::string out;
    for (const auto& t : expr) {
        switch (t.kind) {
        case MaskTokenKind::Literal: out += t.ch; break;
        case MaskTokenKind::Star: out += "<*>"; break;
        case MaskTokenKind::Question: out += "<?>"; break;
        case MaskTokenKind::DosStar: out += "<DOS_STAR>"; break;
        case MaskTokenKind::DosQm: out += "<DOS_QM>"; break;
        case MaskTokenKind::DosDot: out += "<DOS_DOT>"; break;
        }
    }
    return out;
}

struct CompileRow {
    std::string mask;
    MaskExpression expected;
};

void PrintTo(const CompileRow& row, std::ostream* os) { *os << "mask \"" << row.mask << "\""; }

class CompileMaskTest : public ::testing::TestWithParam<CompileRow> {};

TEST_P(CompileMaskTest, RewritesAsTheWin32LayerDoes)
{
    const auto& row = GetParam();
    const MaskExpression got = compileMask(row.mask);
    EXPECT_EQ(got, row.expected) << "got " << describe(got) << ", expected " << describe(row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, CompileMaskTest,
    ::testing::Values(
        // The documented examples.
        CompileRow{"*.", {kDosStar}},
        CompileRow{"*.a", cat({{kDosStar}, lits(".a")})},
        CompileRow{"a*.*", cat({lits("a"), {kDosStar, kDosDot, kStar}})},
        CompileRow{"?.?", {kDosQm, kDosDot, kDosQm}},
        CompileRow{"?.", {kDosQm}},
        CompileRow{"*.htm?", cat({{kDosStar}, lits(".htm"), {kDosQm}})},
        // "*.*" in any trailing-dot or blank dress is a plain star.
        CompileRow{"*.*", {kStar}},
        CompileRow{"*.*.", {kStar}},
        CompileRow{"*.* ", {kStar}},
        // A star not before a dot stays a star, unless the mask ended in '.'.
        CompileRow{"a*", cat({lits("a"), {kStar}})},
        CompileRow{"a*.", cat({lits("a"), {kDosStar}})},
        CompileRow{"*a*", {kStar, lit('a'), kStar}},
        // A dot not before a wildcard is a literal; '?' is always DOS_QM.
        CompileRow{"file?.txt", cat({lits("file"), {kDosQm}, lits(".txt")})},
        CompileRow{"a.b", lits("a.b")},
        // Trailing dots and blanks go; inner blanks stay.
        CompileRow{"my page.htm  ", lits("my page.htm")},
        // Neighbours are read in the stripped mask: a dot that went with a
        // trailing blank no longer makes the star before it a DOS_STAR.
        CompileRow{"*. ", {kStar}}, CompileRow{"*.. ", {kStar}}, CompileRow{"a*. ", cat({lits("a"), {kStar}})},
        CompileRow{"* .", {kDosStar}}, CompileRow{"..* ", cat({lits("."), {kDosDot, kStar}})},
        CompileRow{"", {}},
        CompileRow{"...", {}}));

struct MatchRow {
    std::string mask;
    std::string name;
    bool matches;
};

void PrintTo(const MatchRow& row, std::ostream* os)
{
    *os << "mask \"" << row.mask << "\" name \"" << row.name << "\" expect " << (row.matches ? "match" : "no match");
}

class MatchMaskTest : public ::testing::TestWithParam<MatchRow> {};

TEST_P(MatchMaskTest, MatchesWholeNameWithWindowsRules)
{
    const auto& row = GetParam();
    EXPECT_EQ(matchesMask(row.mask, row.name), row.matches);
    EXPECT_EQ(WildcardMask(row.mask).matches(row.name), row.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, MatchMaskTest,
    ::testing::Values(
        // "*.htm?" finds .htm and .html, nothing longer.
        MatchRow{"*.htm?", "a.htm", true}, MatchRow{"*.htm?", "a.html", true}, MatchRow{"*.htm?", "a.htmlx", false},
        MatchRow{"*.htm?", "INDEX.HTML", true}, MatchRow{"*.htm?", "a.htm.bak", false},
        MatchRow{"*.htm?", "a.b.html", true}, MatchRow{"*.htm?", "htm", false},
        // "*.*" matches every name, with or without a dot.
        MatchRow{"*.*", "noext", true}, MatchRow{"*.*", "a.b.c", true}, MatchRow{"*.*", ".", true},
        MatchRow{"*.*", "..", true}, MatchRow{"*.*.", "noext", true},
        // "*." matches names without an extension only.
        MatchRow{"*.", "a", true}, MatchRow{"*.", "a.a", false}, MatchRow{"a*.", "abc", true},
        MatchRow{"a*.", "abc.d", false},
        // A trailing '?' before the dot may match nothing.
        MatchRow{"file?.txt", "file.txt", true}, MatchRow{"file?.txt", "file1.txt", true},
        MatchRow{"file?.txt", "file12.txt", false},
        // The extension after the last dot; earlier dots belong to the star.
        MatchRow{"*.txt", "A.TXT", true}, MatchRow{"*.txt", "a.b.txt", true}, MatchRow{"*.txt", "a.txt.bak", false},
        MatchRow{"*.txt", "txt", false}, MatchRow{"*.tar.gz", "x.tar.gz", true}, MatchRow{"*.gz", "x.tar.gz", true},
        // "?.?" and "?.": the dot and the second character may be missing.
        MatchRow{"?.?", "a.b", true}, MatchRow{"?.?", "a", true}, MatchRow{"?.?", "ab", false},
        MatchRow{"?.?", "a.bc", false}, MatchRow{"?.", "a", true}, MatchRow{"?.", "ab", false},
        // "a*.*": the extension is optional.
        MatchRow{"a*.*", "a", true}, MatchRow{"a*.*", "abc.def", true}, MatchRow{"a*.*", "b.a", false},
        // ".." is matched as if it were ".", so one DOS_QM takes both.
        MatchRow{"?", ".", true}, MatchRow{"?", "..", true}, MatchRow{"??", "...", false},
        MatchRow{"*.htm?", "..", false},
        // Plain literals: whole name, ASCII case folded, other bytes exact.
        MatchRow{"index.htm", "INDEX.HTM", true}, MatchRow{"index.htm", "index.html", false},
        MatchRow{"index.htm", "xindex.htm", false}, MatchRow{"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9T\xC3\xA9.TXT", true},
        MatchRow{"\xC3\xA9.txt", "\xC3\x89.txt", false}, MatchRow{"\xE9*", "\xC9.txt", false},
        MatchRow{"my file*.htm", "My File 2.htm", true}, MatchRow{"it's*", "IT'S \"quoted\"", true},
        // Empty masks match nothing a directory holds.
        MatchRow{"", "a", false}, MatchRow{"...", "a", false}));

// Whole masks against a fixed set of names, as recorded on Windows: which
// of these names each mask matches.
const std::vector<std::string> kRecordedNames = {".",   "..",   "..a", "..a.a", ".a", ".a..a", ".a.a", ".aaa",
                                                 "a",   "a..a", "a.a", "a.a.a", "aa", "aaa",   "aaaa", " .a"};

struct RecordedRow {
    std::string mask;
    std::set<std::string> matched; // the others of kRecordedNames do not match
};

void PrintTo(const RecordedRow& row, std::ostream* os) { *os << "mask \"" << row.mask << "\""; }

class RecordedMaskTest : public ::testing::TestWithParam<RecordedRow> {};

TEST_P(RecordedMaskTest, MatchesTheNamesWindowsMatches)
{
    const auto& row = GetParam();
    const WildcardMask mask(row.mask);
    for (const std::string& name : kRecordedNames)
        EXPECT_EQ(mask.matches(name), row.matched.count(name) == 1) << "name \"" << name << "\"";
}

const std::set<std::string> kAllRecordedNames(kRecordedNames.begin(), kRecordedNames.end());
// "*.": names without an extension, and the two folder entries.
const std::set<std::string> kNoExtension = {".", "..", "a", "aa", "aaa", "aaaa"};
// "..*": a leading dot, then a dot or the end.
const std::set<std::string> kDotDotStar = {".", "..", "..a", "..a.a"};

INSTANTIATE_TEST_SUITE_P(
    TrailingBlanks, RecordedMaskTest,
    ::testing::Values(
        // A trailing blank takes the dots before it along: these are "*".
        RecordedRow{"*. ", kAllRecordedNames}, RecordedRow{"*.. ", kAllRecordedNames},
        RecordedRow{"* . ", kAllRecordedNames},
        // Ending in a dot keeps the meaning of "*.", whatever was stripped.
        RecordedRow{"*.", kNoExtension}, RecordedRow{"* .", kNoExtension}, RecordedRow{"*. .", kNoExtension},
        RecordedRow{"* ..", kNoExtension},
        // A blank after a mask that ends in no dot only goes.
        RecordedRow{"..*", kDotDotStar}, RecordedRow{"..* ", kDotDotStar}, RecordedRow{"aa? ", {"aa", "aaa"}}));

struct ExprRow {
    std::string label;
    MaskExpression expr;
    std::string name;
    bool matches;
};

void PrintTo(const ExprRow& row, std::ostream* os)
{
    *os << row.label << ": " << describe(row.expr) << " against \"" << row.name << "\"";
}

class MatchExpressionTest : public ::testing::TestWithParam<ExprRow> {};

TEST_P(MatchExpressionTest, TokenSemantics)
{
    const auto& row = GetParam();
    EXPECT_EQ(matchExpression(row.expr, row.name), row.matches);
}

// Expressions built directly, to pin down each token where a typed mask
// cannot isolate it.
INSTANTIATE_TEST_SUITE_P(
    Tokens, MatchExpressionTest,
    ::testing::Values(
        ExprRow{"empty matches empty", {}, "", true}, ExprRow{"empty vs name", {}, "a", false},
        ExprRow{"token vs empty name", {kStar}, "", true}, ExprRow{"literal vs empty name", lits("a"), "", false},
        // '?' takes exactly one character, dots included.
        ExprRow{"question one", {kQ}, "a", true}, ExprRow{"question dot", {kQ}, ".", true},
        ExprRow{"question none", {kQ}, "", false}, ExprRow{"question two", {kQ}, "ab", false},
        ExprRow{"question then b", {kQ, lit('b')}, ".b", true},
        // DOS_STAR may end just after the last dot but not beyond it.
        ExprRow{"dosstar swallows last dot", {kDosStar, lit('x')}, "a.x", true},
        ExprRow{"dosstar stops at last dot", {kDosStar, lit('b')}, "a.xb", false},
        ExprRow{"star passes last dot", {kStar, lit('b')}, "a.xb", true},
        ExprRow{"dosstar after last dot", {lit('a'), lit('.'), kDosStar}, "a.bc", true},
        ExprRow{"dosstar alone, dot last", {kDosStar}, "a.", true},
        // DOS_QM: one non-dot; nothing at a dot or at the end.
        ExprRow{"dosqm at end", {lit('a'), kDosQm, kDosQm}, "a", true},
        ExprRow{"dosqm run skipped at dot", {kDosQm, kDosQm, kDosQm, lit('.'), lit('c')}, "a.c", true},
        ExprRow{"dosqm run ending expr eats last dot", {kDosQm, kDosQm}, "a.", true},
        ExprRow{"dosqm run ending expr, dot not last", {kDosQm, kDosQm}, ".a", false},
        ExprRow{"dosqm not a dot mid-run", {kDosQm, lit('b')}, ".b", false},
        // DOS_DOT: a dot, or nothing at the end.
        ExprRow{"dosdot dot", {lit('a'), kDosDot}, "a.", true}, ExprRow{"dosdot end", {lit('a'), kDosDot}, "a", true},
        ExprRow{"dosdot other", {lit('a'), kDosDot, lit('b')}, "axb", false}));

// Many stars against a long name that almost matches: a backtracking
// matcher takes exponential time here; this one answers at once. A name
// this long also takes the matcher off its small-name buffer.
TEST(WildcardPathological, ManyStarsAgainstLongNameAnswersCorrectly)
{
    const std::string mask = "*a*a*a*a*a*a*a*a*b";
    const std::string as(5000, 'a');
    EXPECT_FALSE(matchesMask(mask, as));
    EXPECT_TRUE(matchesMask(mask, as + "b"));
    EXPECT_FALSE(matchesMask("*a*a*a*a*a*a*a*a*.b", as + ".c"));
    EXPECT_TRUE(matchesMask("*a*a*a*a*a*a*a*a*.b", as + ".b"));

    std::string dotted;
    for (int i = 0; i < 2000; ++i)
        dotted += "a.";
    EXPECT_FALSE(matchesMask("*.a*.a*.a*.a*.a*.b", dotted));
    EXPECT_TRUE(matchesMask("*.a*.a*.a*.a*.a*.b", dotted + "b"));
}

// A compiled mask refuses a name before matching it when the name lacks
// the mask's literals in order: it must never refuse one that matches.
// Random masks and names over a few characters, in both cases, with dots,
// blanks and every wildcard, against the full match.
TEST(WildcardMask, RefusesOnlyNamesThatDoNotMatch)
{
    std::mt19937 random(20270101);
    auto pick = [&](std::string_view from, std::size_t most) {
        std::string out(random() % (most + 1), ' ');
        for (char& c : out)
            c = from[random() % from.size()];
        return out;
    };
    int matched = 0;
    for (int n = 0; n < 20000; ++n) {
        const std::string mask = pick("aAb.*? ", 7);
        const std::string name = n % 50 == 0 ? ".." : pick("aAbB. ", 8);
        const bool want = matchesMask(mask, name);
        matched += want;
        ASSERT_EQ(WildcardMask(mask).matches(name), want) << "mask '" << mask << "' name '" << name << "'";
    }
    EXPECT_GT(matched, 1000); // both answers are well represented
    EXPECT_LT(matched, 19000);
}

} // namespace
