// The marker splice of one file, byte for byte: what the file holds
// afterwards, and what went into the two lists and the modal messages.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "testing/faultinject.h"
#include "os/oserror.h"
#include "engine/splice.h"
#include "compat/textlines.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

using sw::test::RecordingView;
using sw::test::TempDir;

namespace {

const std::string kNoStart = sw::kLogNoStartMarker;
const std::string kNoEnd = sw::kLogNoEndMarker;

struct SpliceCase {
    const char* name;
    std::string source;
    std::string startMarker;
    std::string endMarker;
    std::string insert;
    std::string expected;           // the file afterwards
    std::vector<std::string> tail;  // events after "log:<path>"
};

// Keeps test names short in listings instead of a dump of the row's bytes.
void PrintTo(const SpliceCase& c, std::ostream* os) { *os << c.name; }

// "@" stands for the changed path in the expected events.
const std::vector<std::string> kChanged{"changed:@"};

std::vector<SpliceCase> spliceCases()
{
    using namespace std::string_literals;
    const std::string S = "<!--m start-->", E = "<!--m end-->";
    return {
        {"PartExample", "X" + S + "old" + E + "Y", S, E, "new\r\n", "X" + S + "new\r\n" + E + "Y\r\n", kChanged},
        {"NothingBetween", "a" + S + E + "b", S, E, "new\r\n", "a" + S + "new\r\n" + E + "b\r\n", kChanged},
        {"EmptyInsertKeepsMarkers", "a" + S + "old\r\nstuff" + E + "b", S, E, "", "a" + S + E + "b\r\n", kChanged},
        {"InsertWithoutFinalBreak", S + E, S, E, "one\ntwo", S + "one\r\ntwo\r\n" + E + "\r\n", kChanged},
        {"InsertOfOneBreak", S + E, S, E, "\n", S + "\r\n" + E + "\r\n", kChanged},
        {"StartMarkerTwice", "0" + S + "1" + S + "2" + E + "3", S, E, "n", "0" + S + "n\r\n" + E + "3\r\n", kChanged},
        {"NoMarkers", "abc\r\n", S, E, "n", "abc\r\n", {"log:" + kNoStart}},
        {"NoEndMarker", "a" + S + "b\r\n", S, E, "n", "a" + S + "b\r\n", {"log:" + kNoEnd}},
        {"EmptyStartMarker", "a" + S + E, "", E, "n", "a" + S + E, {"log:" + kNoStart}},
        {"EmptyEndMarker", "a" + S + E, S, "", "n", "a" + S + E, {"log:" + kNoEnd}},
        {"EndMarkerOnlyBeforeStart", E + "x" + S + "y", S, E, "n", E + "x" + S + "y", {"log:" + kNoEnd}},
        {"EndBeforeStartThenAfter", E + "a" + S + "b" + E + "c", S, E, "n", E + "a" + S + "n\r\n" + E + "c\r\n", kChanged},
        {"EqualMarkers", "<m>x<m>y", "<m>", "<m>", "n", "<m>n\r\n<m>y\r\n", kChanged},
        {"EqualMarkersOnce", "<m>x", "<m>", "<m>", "n", "<m>x", {"log:" + kNoEnd}},
        {"EndInsideStart", "<s-end>x", "<s-end>", "end>", "n", "<s-end>x", {"log:" + kNoEnd}},
        {"LfOnlyBecomesCrLf", "a\n" + S + "\nold\n" + E + "\nb\n", S, E, "n1\nn2\n",
         "a\r\n" + S + "n1\r\nn2\r\n" + E + "\r\nb\r\n", kChanged},
        {"OnlyTheLastBreakIsDropped", S + E + "\n\n\n", S, E, "n", S + "n\r\n" + E + "\r\n\r\n\r\n", kChanged},
        {"LoneCrIsALineBreak", "//c\rcode();" + S + E, S, E, "n", "//c\r\ncode();" + S + "n\r\n" + E + "\r\n",
         kChanged},
        {"CtrlZInsideIsKept", "a\x1A" "b" + S + E + "c\x1A" "d", S, E, "n",
         "a\x1A" "b" + S + "n\r\n" + E + "c\x1A" "d\r\n", kChanged},
        {"FinalCtrlZIsDropped", S + E + "\x1A", S, E, "n", S + "n\r\n" + E + "\r\n", kChanged},
        {"CtrlZInInsertKept", S + E, S, E, "a\x1A" "b\n\x1A", S + "a\x1A" "b\r\n" + E + "\r\n", kChanged},
        {"NulBytesPass", "\0"s + S + "\0"s + E + "\0"s, S, E, "x\0y"s, "\0"s + S + "x\0y\r\n"s + E + "\0\r\n"s,
         kChanged},
        {"MetacharactersArePlainBytes", "a[.*]$(b)^+?{}|\\1 $HOME `x` c", "[.*]$(", "|\\1 $HOME `x`", "n",
         "a[.*]$(n\r\n|\\1 $HOME `x` c\r\n", kChanged},
        {"MarkersAreCaseSensitive", "<!--M START-->" + E, S, E, "n", "<!--M START-->" + E, {"log:" + kNoStart}},
        {"EmptyFile", "", S, E, "n", "", {"log:" + kNoStart}},
        {"HighBytesPass", "\xE9\xFF" + S + "\x80" + E + "\xFE", S, E, "\xC3\xA9", "\xE9\xFF" + S + "\xC3\xA9\r\n" + E + "\xFE\r\n",
         kChanged},
    };
}

class SpliceTable : public ::testing::TestWithParam<SpliceCase> {};

TEST_P(SpliceTable, FileBytesAndEvents)
{
    const SpliceCase& c = GetParam();
    TempDir dir;
    const std::string page = dir.file("page.htm");
    dir.write("page.htm", c.source);
    dir.write("ins.htm", c.insert);

    sw::JobSettings job;
    job.insertFile = dir.file("ins.htm");
    job.startMarker = c.startMarker;
    job.endMarker = c.endMarker;
    RecordingView view;
    sw::ProcessFile(page, job, view);

    EXPECT_EQ(dir.read("page.htm"), c.expected);
    std::vector<std::string> expected{"log:" + page};
    for (std::string e : c.tail) {
        if (e == "changed:@")
            e = "changed:" + page;
        expected.push_back(e);
    }
    EXPECT_EQ(view.events, expected);
    EXPECT_EQ(dir.read("ins.htm"), c.insert) << "the insert file is only read";
}

INSTANTIATE_TEST_SUITE_P(Cases, SpliceTable, ::testing::ValuesIn(spliceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct Job {
    TempDir& dir;
    sw::JobSettings settings;
    explicit Job(TempDir& d, const std::string& insert = "new\n") : dir(d)
    {
        dir.write("ins.htm", insert);
        settings.insertFile = dir.file("ins.htm");
        settings.startMarker = "<s>";
        settings.endMarker = "<e>";
    }
};

TEST(Splice, SecondSpliceChangesNothing)
{
    TempDir dir;
    Job job(dir, "line one\nline two\n\n");
    dir.write("p.htm", "head\n<s>\nold\n<e>\nfoot\n");
    RecordingView view;
    sw::ProcessFile(dir.file("p.htm"), job.settings, view);
    const std::string once = dir.read("p.htm");
    sw::ProcessFile(dir.file("p.htm"), job.settings, view);
    EXPECT_EQ(dir.read("p.htm"), once);
    EXPECT_EQ(once, "head\r\n<s>line one\r\nline two\r\n\r\n<e>\r\nfoot\r\n");
    EXPECT_EQ(view.filesChanged.size(), 2u) << "rewritten and listed even when nothing changes";
}

// The splice looks for markers without line breaks in the file's bytes and
// converts only the pieces it keeps; the result must be what the source
// text (all lines joined by CR LF) gives, for any mix of breaks.
TEST(Splice, AgreesWithTheSourceTextOnMixedBreaks)
{
    TempDir dir;
    Job job(dir, "i\n");
    job.settings.startMarker = "S";
    job.settings.endMarker = "E";
    const char alphabet[] = {'a', 'S', 'E', '\r', '\n', '\x1A'};
    std::mt19937 random(12345);
    for (int round = 0; round < 1500; ++round) {
        std::string bytes(random() % 12, ' ');
        for (char& c : bytes)
            c = alphabet[random() % sizeof alphabet];
        std::string source;
        sw::plat::appendSourceText(bytes, source);
        const sw::MarkerSpan span = sw::findMarkers(source, "S", "E");
        const std::string expected = span.endFound
                                         ? source.substr(0, span.headEnd) + "i\r\n" + source.substr(span.tailStart) + "\r\n"
                                         : bytes;
        dir.write("p.htm", bytes);
        RecordingView view;
        sw::ProcessFile(dir.file("p.htm"), job.settings, view);
        ASSERT_EQ(dir.read("p.htm"), expected) << ::testing::PrintToString(bytes);
    }
}

TEST(Splice, UnreadableSourceShowsMessage)
{
    TempDir dir;
    Job job(dir);
    dir.mkdir("folder.htm");
    const struct {
        const char* what;
        std::string path;
    } cases[] = {{"missing", dir.file("missing.htm")}, {"folder", dir.file("folder.htm")},
                 {"missing parent", dir.file("nope/x.htm")}};
    for (const auto& c : cases) {
        RecordingView view;
        sw::ProcessFile(c.path, job.settings, view);
        EXPECT_EQ(view.events, (std::vector<std::string>{"log:" + c.path, std::string("message:") + sw::kMsgCannotRead}))
            << c.what;
    }
}

TEST(Splice, FileHeldForWritingElsewhereCannotBeRead)
{
    TempDir dir;
    Job job(dir);
    dir.write("p.htm", "<s>old<e>");
    sw::test::LockHolder writer(dir.file("p.htm"), /*exclusive=*/true);
    RecordingView view;
    sw::ProcessFile(dir.file("p.htm"), job.settings, view);
    EXPECT_EQ(view.messages, std::vector<std::string>{sw::kMsgCannotRead});
    EXPECT_EQ(dir.read("p.htm"), "<s>old<e>");
}

TEST(Splice, FileReadElsewhereCannotBeChangedAndNextFileIs)
{
    TempDir dir;
    Job job(dir);
    dir.write("a.htm", "<s>old<e>");
    dir.write("b.htm", "<s>old<e>");
    RecordingView view;
    {
        sw::test::LockHolder reader(dir.file("a.htm"), /*exclusive=*/false);
        sw::ProcessFile(dir.file("a.htm"), job.settings, view);
    }
    sw::ProcessFile(dir.file("b.htm"), job.settings, view);
    const std::string a = dir.file("a.htm"), b = dir.file("b.htm");
    EXPECT_EQ(view.events,
              (std::vector<std::string>{"log:" + a, // listed as changed only once it is
                                        std::string("message:Cannot change the file:") + a +
                                            " Please make sure that some other application is not using the file!",
                                        "log:" + b, "changed:" + b}));
    EXPECT_EQ(dir.read("a.htm"), "<s>old<e>");
    EXPECT_EQ(dir.read("b.htm"), "<s>new\r\n<e>\r\n");
}

TEST(Splice, InsertFileProblemsAreInputOutputErrors)
{
    TempDir dir;
    Job job(dir);
    dir.write("p.htm", "<s>old<e>");
    dir.mkdir("insdir");
    const struct {
        std::string insert;
        int code;
    } cases[] = {{dir.file("none.htm"), 2}, {"", 2}, {dir.file("insdir"), 5}};
    for (const auto& c : cases) {
        job.settings.insertFile = c.insert;
        RecordingView view;
        try {
            sw::ProcessFile(dir.file("p.htm"), job.settings, view);
            ADD_FAILURE() << "no error for insert file '" << c.insert << "'";
        } catch (const sw::EInOutError& e) {
            EXPECT_EQ(e.code(), c.code) << c.insert;
            EXPECT_EQ(e.what(), sw::ioErrorMessage(c.code));
        }
        EXPECT_EQ(view.events, std::vector<std::string>{"log:" + dir.file("p.htm")}) << "not listed as changed";
        EXPECT_EQ(dir.read("p.htm"), "<s>old<e>");
    }
}

TEST(Splice, FailedWriteLeavesTheFileAndTheRunGoesOn)
{
    using sw::plat::testing::FaultPoint;
    TempDir dir;
    Job job(dir);
    dir.write("a.htm", "<s>old<e>");
    dir.write("b.htm", "<s>old<e>");
    const auto& os = sw::test::osErrors();
    const struct {
        FaultPoint point;
        int error;
    } cases[] = {{FaultPoint::Write, os.noSpace}, {FaultPoint::Sync, os.ioFailure}, {FaultPoint::Rename, os.notSameDevice}};
    for (const auto& c : cases) {
        const std::string reason = sw::plat::osErrorText(c.error); // the system's own
        sw::plat::testing::FaultScope scope;
        sw::plat::testing::injectFault(c.point, c.error, 1);
        RecordingView view;
        sw::ProcessFile(dir.file("a.htm"), job.settings, view);
        sw::ProcessFile(dir.file("b.htm"), job.settings, view);
        const std::string a = dir.file("a.htm"), b = dir.file("b.htm");
        EXPECT_EQ(view.events, (std::vector<std::string>{"log:" + a,
                                                         "log:ERR: Could not write the file (" + reason +
                                                             "). File left unchanged...",
                                                         "log:" + b, "changed:" + b}));
        EXPECT_EQ(dir.read("a.htm"), "<s>old<e>");
        EXPECT_EQ(dir.read("b.htm"), "<s>new\r\n<e>\r\n");
        dir.write("b.htm", "<s>old<e>");
        int entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
            ++entries;
        EXPECT_EQ(entries, 3) << "no temporary file is left behind";
    }
}

// Permission bits on POSIX, attributes on Windows.
TEST(Splice, PermissionBitsAndLinksSurvive)
{
    TempDir dir;
    Job job(dir);
    dir.write("real.htm", "<s>old<e>");
    const std::uint32_t permissions = sw::test::permissionSamples().front();
    sw::test::setPermissions(dir.file("real.htm"), permissions);
    if (!sw::test::makeSymlink("real.htm", dir.file("link.htm"), false))
        GTEST_SKIP() << "this system does not let the tests make links";
    RecordingView view;
    sw::ProcessFile(dir.file("link.htm"), job.settings, view);
    EXPECT_TRUE(sw::test::isSymlinkTo(dir.file("link.htm"), "real.htm")) << "the link is written through, not replaced";
    EXPECT_EQ(sw::test::permissionsOf(dir.file("real.htm")), permissions);
    EXPECT_EQ(dir.read("real.htm"), "<s>new\r\n<e>\r\n");
}

TEST(Splice, NamesWithOddBytes)
{
    TempDir dir;
    Job job(dir);
    const std::string quotes = sw::test::kQuotesInNames ? "quote\"s'.htm" : "quote's.htm";
    for (const std::string name : {"with space.htm", quotes.c_str(), "latin\xE9\xFF.htm", "$(x);`y`.htm"}) {
        dir.write(name, "<s><e>");
        RecordingView view;
        sw::ProcessFile(dir.file(name), job.settings, view);
        EXPECT_EQ(view.filesChanged, std::vector<std::string>{dir.file(name)});
        EXPECT_EQ(dir.read(name), "<s>new\r\n<e>\r\n") << name;
    }
}

TEST(Splice, LargeFileWithMarkersInTheMiddle)
{
    TempDir dir;
    Job job(dir);
    std::string line(99, 'x');
    line += '\n';
    std::string page;
    for (int i = 0; i < 100000; ++i) // 10 MB
        page += (i == 50000) ? "<s>old<e>\n" : line;
    dir.write("big.htm", page);
    RecordingView view;
    sw::ProcessFile(dir.file("big.htm"), job.settings, view);
    const std::string out = dir.read("big.htm");
    EXPECT_EQ(out.size(), page.size() + 100001 + 4 - 3) << "every LF became CR LF, old replaced by new CR LF";
    EXPECT_NE(out.find("<s>new\r\n<e>\r\n"), std::string::npos);
}

} // namespace
