// The marker splice of one file, byte for byte, on the path a run takes:
// the batch run finds the page, the splice hands it to the writer, and the
// writer replaces it. What the file holds afterwards, and what went into
// the two lists and the modal messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "engine/batchrun.h"
#include "engine/findfile.h"
#include "engine/batchpipeline.h"
#include "engine/pagecommitter.h"
#include "engine/splice.h"
#include "os/oserror.h"
#include "compat/textlines.h"
#include "testing/faultinject.h"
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
        // A marker that holds a line break is looked for in the lines joined
        // by CR LF, so it matches any break of the file and never a bare LF.
        {"MarkerAcrossLines", "a\n<s\r>old<e\n>\nb\n", "<s\r\n>", "<e\r\n>", "n",
         "a\r\n<s\r\n>n\r\n<e\r\n>\r\nb\r\n", kChanged},
        {"MarkerWithBareLf", "<s\n>x<e>", "<s\n>", "<e>", "n", "<s\n>x<e>", {"log:" + kNoStart}},
        {"HighBytesPass", "\xE9\xFF" + S + "\x80" + E + "\xFE", S, E, "\xC3\xA9", "\xE9\xFF" + S + "\xC3\xA9\r\n" + E + "\xFE\r\n",
         kChanged},
    };
}

// Also keeps what a run that writes nothing says each page would become.
class NewBytesView : public RecordingView {
public:
    void pageWouldChange(const std::string& path, std::string_view, std::string_view after) override
    {
        newBytes[path] = after;
    }
    void largePageWouldChange(const std::string& path) override { large.push_back(path); }
    std::map<std::string, std::string> newBytes;
    std::vector<std::string> large; // pages that would change, too large to hand over
};

// The events of a run after it cleared the two lists.
std::vector<std::string> afterClearing(const RecordingView& view)
{
    const std::vector<std::string> cleared{"clearFilesChanged", "clearLog"};
    if (view.events.size() < cleared.size() || !std::equal(cleared.begin(), cleared.end(), view.events.begin()))
        return view.events; // whole, so that the comparison shows it
    return {view.events.begin() + 2, view.events.end()};
}

// A folder with an insert file, and runs over it as the program makes them.
struct Site {
    explicit Site(const std::string& insert = "new\n")
    {
        dir.write("ins.txt", insert);
        job.startDir = dir.path();
        job.insertFile = dir.file("ins.txt");
        job.startMarker = "<s>";
        job.endMarker = "<e>";
    }
    // Runs the job over the pages the masks name; the events after the two
    // lists were cleared.
    std::vector<std::string> run(std::vector<std::string> masks, RecordingView& view,
                                 const sw::RunOptions& options = {})
    {
        job.masks = std::move(masks);
        sw::TFindFile ff;
        sw::RunBatch(job, ff, view, options);
        return afterClearing(view);
    }

    TempDir dir;
    sw::JobSettings job;
};

enum class Mode { Write, SkipUnchanged, WriteNothing };
const char* const kModeNames[] = {"Write", "SkipUnchanged", "WriteNothing"};
void PrintTo(Mode mode, std::ostream* os) { *os << kModeNames[static_cast<int>(mode)]; }

// How a page is read: whole, or streamed from its file as a page too large
// to hold is, in chunks so small that they end at every awkward place
// (inside a marker, between CR and LF, before the final Ctrl-Z).
enum class Read { Whole, Chunks1, Chunks3 };
const char* const kReadNames[] = {"Whole", "Chunks1", "Chunks3"};
void PrintTo(Read read, std::ostream* os) { *os << kReadNames[static_cast<int>(read)]; }

sw::RunOptions optionsFor(Mode mode, Read read = Read::Whole)
{
    sw::RunOptions options;
    options.skipUnchanged = mode == Mode::SkipUnchanged;
    options.writeNothing = mode == Mode::WriteNothing;
    if (read != Read::Whole) {
        options.streamAbove = 0;
        options.streamChunk = read == Read::Chunks1 ? 1 : 3;
    }
    return options;
}

// A run that writes brings a page to CR LF where it lies; one that compares
// first (skipping unchanged pages, or writing nothing) keeps the bytes as
// read and converts copies of the parts it keeps. A streamed page must come
// out byte for byte the same.
class SpliceTable : public ::testing::TestWithParam<std::tuple<SpliceCase, Mode, Read>> {};

TEST_P(SpliceTable, FileBytesAndEvents)
{
    const auto& [c, mode, read] = GetParam();
    Site site(c.insert);
    site.job.startMarker = c.startMarker;
    site.job.endMarker = c.endMarker;
    const std::string page = site.dir.file("page.htm");
    site.dir.write("page.htm", c.source);

    NewBytesView view;
    const std::vector<std::string> events = site.run({"page.htm"}, view, optionsFor(mode, read));

    std::vector<std::string> expected{"log:" + page};
    for (std::string e : c.tail) {
        if (e == "changed:@")
            e = "changed:" + page;
        expected.push_back(e);
    }
    EXPECT_EQ(events, expected);
    const bool spliced = c.tail == kChanged;
    const bool streamed = read != Read::Whole && !c.source.empty();
    if (mode == Mode::WriteNothing && streamed) {
        EXPECT_EQ(site.dir.read("page.htm"), c.source);
        EXPECT_TRUE(view.newBytes.empty());
        EXPECT_EQ(view.large, (spliced ? std::vector<std::string>{page} : std::vector<std::string>{}));
    } else if (mode == Mode::WriteNothing) {
        EXPECT_EQ(site.dir.read("page.htm"), c.source);
        EXPECT_EQ(view.newBytes, (spliced ? std::map<std::string, std::string>{{page, c.expected}}
                                          : std::map<std::string, std::string>{}));
        EXPECT_TRUE(view.large.empty());
    } else {
        EXPECT_EQ(site.dir.read("page.htm"), c.expected);
    }
    EXPECT_EQ(site.dir.read("ins.txt"), c.insert) << "the insert file is only read";
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<SpliceCase, Mode, Read>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + kModeNames[static_cast<int>(std::get<1>(info.param))] +
           "_" + kReadNames[static_cast<int>(std::get<2>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Cases, SpliceTable,
                         ::testing::Combine(::testing::ValuesIn(spliceCases()),
                                            ::testing::Values(Mode::Write, Mode::SkipUnchanged, Mode::WriteNothing),
                                            ::testing::Values(Read::Whole, Read::Chunks1)),
                         caseName);

TEST(Splice, SecondRunChangesNothingAndListsThePageAgain)
{
    Site site("line one\nline two\n\n");
    site.dir.write("p.htm", "head\n<s>\nold\n<e>\nfoot\n");
    const std::string p = site.dir.file("p.htm");
    for (int run = 1; run <= 2; ++run) {
        RecordingView view;
        EXPECT_EQ(site.run({"p.htm"}, view), (std::vector<std::string>{"log:" + p, "changed:" + p})) << run;
        EXPECT_EQ(site.dir.read("p.htm"), "head\r\n<s>line one\r\nline two\r\n\r\n<e>\r\nfoot\r\n") << run;
    }
}

// Markers without line breaks are looked for in the page's bytes and only
// the parts kept are converted; a streamed page is converted and searched
// chunk by chunk. The result must be what the source text (all lines joined
// by CR LF) gives, for any mix of breaks, in every mode, also for markers
// that hold line breaks.
class MixedBreaks : public ::testing::TestWithParam<std::tuple<Read, bool>> {};

TEST_P(MixedBreaks, AgreeWithTheSourceText)
{
    const auto [read, markersHoldBreaks] = GetParam();
    Site site("i\n");
    site.job.startMarker = markersHoldBreaks ? "\r\nS" : "S";
    site.job.endMarker = markersHoldBreaks ? "E\r\n" : "E";
    const char alphabet[] = {'a', 'S', 'E', '\r', '\n', '\x1A'};
    std::mt19937 random(12345);
    std::map<std::string, std::string> pages, expected; // by path
    for (int round = 0; round < 1500; ++round) {
        std::string bytes(random() % 12, ' ');
        for (char& c : bytes)
            c = alphabet[random() % sizeof alphabet];
        std::string source;
        sw::plat::appendSourceText(bytes, source);
        const sw::MarkerSpan span = sw::findMarkers(source, site.job.startMarker, site.job.endMarker);
        const std::string path = site.dir.file(std::to_string(round) + ".htm");
        pages[path] = bytes;
        expected[path] = span.endFound ? source.substr(0, span.headEnd) + "i\r\n" + source.substr(span.tailStart) + "\r\n"
                                       : bytes;
    }
    for (Mode mode : {Mode::Write, Mode::SkipUnchanged, Mode::WriteNothing}) {
        SCOPED_TRACE(static_cast<int>(mode));
        for (const auto& [path, bytes] : pages)
            sw::test::writeFile(path, bytes);
        NewBytesView view;
        site.run({"*.htm"}, view, optionsFor(mode, read));
        for (const auto& [path, bytes] : pages) {
            const std::string& want = expected.at(path);
            const bool large = std::count(view.large.begin(), view.large.end(), path) != 0;
            if (mode != Mode::WriteNothing)
                ASSERT_EQ(sw::test::readFile(path), want) << ::testing::PrintToString(bytes);
            else if (want == bytes)
                ASSERT_TRUE(view.newBytes.count(path) == 0 && !large) << ::testing::PrintToString(bytes);
            else if (read != Read::Whole)
                ASSERT_TRUE(large) << ::testing::PrintToString(bytes);
            else
                ASSERT_EQ(view.newBytes[path], want) << ::testing::PrintToString(bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, MixedBreaks,
                         ::testing::Combine(::testing::Values(Read::Whole, Read::Chunks1, Read::Chunks3),
                                            ::testing::Bool()));

// A page the finder listed may be gone, or be a folder, by the time it is
// read: the splice and the writer a run uses, handed such a path.
TEST(Splice, UnreadableSourceShowsMessage)
{
    Site site;
    site.dir.mkdir("folder.htm");
    const struct {
        const char* what;
        std::string path;
    } cases[] = {{"missing", site.dir.file("missing.htm")},
                 {"folder", site.dir.file("folder.htm")},
                 {"missing parent", site.dir.file("nope/x.htm")}};
    for (const auto& c : cases) {
        RecordingView view;
        sw::PageFileCommitter files;
        sw::BatchPipeline writer(view, files);
        sw::InsertText insert(site.job.insertFile);
        EXPECT_EQ(sw::ProcessFile(c.path, site.job, writer, insert, {}, &writer), sw::PageOutcome::NotRead) << c.what;
        writer.finish();
        EXPECT_EQ(view.events, (std::vector<std::string>{"log:" + c.path, std::string("message:") + sw::kMsgCannotRead}))
            << c.what;
    }
}

TEST(Splice, FileHeldForWritingElsewhereCannotBeRead)
{
    Site site;
    site.dir.write("p.htm", "<s>old<e>");
    sw::test::LockHolder writer(site.dir.file("p.htm"), /*exclusive=*/true);
    RecordingView view;
    site.run({"p.htm"}, view);
    EXPECT_EQ(view.messages, std::vector<std::string>{sw::kMsgCannotRead});
    EXPECT_EQ(site.dir.read("p.htm"), "<s>old<e>");
}

TEST(Splice, FileReadElsewhereCannotBeChangedAndNextFileIs)
{
    Site site;
    site.dir.write("a.htm", "<s>old<e>");
    site.dir.write("b.htm", "<s>old<e>");
    const std::string a = site.dir.file("a.htm"), b = site.dir.file("b.htm");
    RecordingView view;
    std::vector<std::string> events;
    {
        sw::test::LockHolder reader(a, /*exclusive=*/false);
        events = site.run({"*.htm"}, view);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"log:" + a, // listed as changed only once it is
                                                std::string("message:Cannot change the file:") + a +
                                                    " Please make sure that some other application is not using the file!",
                                                "log:" + b, "changed:" + b}));
    EXPECT_EQ(site.dir.read("a.htm"), "<s>old<e>");
    EXPECT_EQ(site.dir.read("b.htm"), "<s>new\r\n<e>\r\n");
}

TEST(Splice, InsertFileProblemsAreInputOutputErrors)
{
    Site site;
    site.dir.write("p.htm", "<s>old<e>");
    site.dir.mkdir("insdir");
    const struct {
        std::string insert;
        int code;
    } cases[] = {{site.dir.file("none.htm"), 2}, {"", 2}, {site.dir.file("insdir"), 5}};
    for (const auto& c : cases) {
        site.job.insertFile = c.insert;
        RecordingView view;
        try {
            site.run({"p.htm"}, view);
            ADD_FAILURE() << "no error for insert file '" << c.insert << "'";
        } catch (const sw::FileInOutError& e) {
            EXPECT_EQ(e.code(), c.code) << c.insert;
            EXPECT_EQ(e.what(), sw::ioErrorMessage(c.code));
            EXPECT_EQ(e.path(), c.insert) << "for a view that names the file";
        }
        EXPECT_EQ(afterClearing(view), std::vector<std::string>{"log:" + site.dir.file("p.htm")}) << "not listed as changed";
        EXPECT_EQ(site.dir.read("p.htm"), "<s>old<e>");
    }
}

// A page too large for the memory the run can have is a problem of its
// own, named by its path, and the run goes on with the next page.
TEST(Splice, APageWithoutMemoryForItIsNamedAndTheRunGoesOn)
{
    Site site;
    site.dir.write("a.htm", "<s>old<e>");
    site.dir.write("b.htm", "<s>old<e>");
    struct ProblemPaths : RecordingView {
        std::vector<std::string> paths;
        void problem(const Problem& p) override
        {
            paths.push_back(p.path);
            RecordingView::problem(p);
        }
    } view;
    sw::PageFileCommitter files;
    sw::BatchPipeline writer(view, files);
    // The pipeline, but no memory for the first page's bytes.
    struct NoMemoryAtFirst : sw::PageSink {
        sw::BatchPipeline& real;
        bool failed = false;
        explicit NoMemoryAtFirst(sw::BatchPipeline& r) : real(r) {}
        sw::PageOutcome replace(sw::PendingPage page, sw::RunLog& v) override { return real.replace(std::move(page), v); }
        bool flushPending() override { return real.flushPending(); }
        std::unique_ptr<std::string> buffer() override
        {
            if (!std::exchange(failed, true))
                throw std::bad_alloc();
            return real.buffer();
        }
    } sink(writer);
    sw::InsertText insert(site.job.insertFile);
    const std::string a = site.dir.file("a.htm"), b = site.dir.file("b.htm");
    EXPECT_EQ(sw::ProcessFile(a, site.job, writer, insert, {}, &sink), sw::PageOutcome::Problem);
    EXPECT_EQ(sw::ProcessFile(b, site.job, writer, insert, {}, &sink), sw::PageOutcome::Changed);
    writer.finish();
    EXPECT_EQ(view.events, (std::vector<std::string>{"log:" + a, std::string("log:") + sw::kLogNoMemory, "log:" + b,
                                                     "changed:" + b}));
    EXPECT_EQ(view.paths, std::vector<std::string>{a});
    EXPECT_EQ(site.dir.read("a.htm"), "<s>old<e>");
    EXPECT_EQ(site.dir.read("b.htm"), "<s>new\r\n<e>\r\n");
}

TEST(Splice, FailedWriteLeavesTheFileAndTheRunGoesOn)
{
    using sw::plat::testing::FaultPoint;
    Site site;
    site.dir.write("a.htm", "<s>old<e>");
    site.dir.write("b.htm", "<s>old<e>");
    const auto& os = sw::test::osErrors();
    // What makes a page durable: one sync for its batch on POSIX, the flush
    // of its own replacement on Windows.
    const FaultPoint sync = sw::test::kWindows ? FaultPoint::Sync : FaultPoint::BatchSync;
    const struct {
        FaultPoint point;
        int error;
    } cases[] = {{FaultPoint::Write, os.noSpace}, {sync, os.ioFailure}, {FaultPoint::Rename, os.notSameDevice}};
    for (const auto& c : cases) {
        const std::string reason = sw::plat::osErrorText(c.error); // the system's own
        sw::plat::testing::FaultScope scope;
        sw::plat::testing::injectFault(c.point, c.error, 1);
        RecordingView view;
        // Two masks: the writer commits the first page before the second is
        // read, so the fault strikes the first alone.
        const std::vector<std::string> events = site.run({"a.htm", "b.htm"}, view);
        const std::string a = site.dir.file("a.htm"), b = site.dir.file("b.htm");
        EXPECT_EQ(events, (std::vector<std::string>{"log:" + a,
                                                    "log:ERR: Could not write the file (" + reason +
                                                        "). File left unchanged...",
                                                    "log:" + b, "changed:" + b}));
        EXPECT_EQ(site.dir.read("a.htm"), "<s>old<e>");
        EXPECT_EQ(site.dir.read("b.htm"), "<s>new\r\n<e>\r\n");
        site.dir.write("b.htm", "<s>old<e>");
        int entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(site.dir.path()))
            ++entries;
        EXPECT_EQ(entries, 3) << "no temporary file is left behind";
    }
}

// Permission bits on POSIX, attributes on Windows.
TEST(Splice, PermissionBitsAndLinksSurvive)
{
    Site site;
    site.dir.write("real.htm", "<s>old<e>");
    const std::uint32_t permissions = sw::test::permissionSamples().front();
    sw::test::setPermissions(site.dir.file("real.htm"), permissions);
    if (!sw::test::makeSymlink("real.htm", site.dir.file("link.htm"), false))
        GTEST_SKIP() << "this system does not let the tests make links";
    RecordingView view;
    site.run({"link.htm"}, view);
    EXPECT_EQ(view.filesChanged, std::vector<std::string>{site.dir.file("link.htm")});
    EXPECT_TRUE(sw::test::isSymlinkTo(site.dir.file("link.htm"), "real.htm")) << "the link is written through, not replaced";
    EXPECT_EQ(sw::test::permissionsOf(site.dir.file("real.htm")), permissions);
    EXPECT_EQ(site.dir.read("real.htm"), "<s>new\r\n<e>\r\n");
}

TEST(Splice, NamesWithOddBytes)
{
    Site site;
    const std::string quotes = sw::test::kQuotesInNames ? "quote\"s'.htm" : "quote's.htm";
    std::vector<std::string> paths;
    for (const std::string name : {"with space.htm", quotes.c_str(), "latin\xE9\xFF.htm", "$(x);`y`.htm"}) {
        site.dir.write(name, "<s><e>");
        paths.push_back(site.dir.file(name));
    }
    RecordingView view;
    site.run({"*.htm"}, view);
    std::vector<std::string> changed = view.filesChanged;
    std::sort(changed.begin(), changed.end());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(changed, paths);
    for (const std::string& path : paths)
        EXPECT_EQ(sw::test::readFile(path), "<s>new\r\n<e>\r\n") << path;
}

TEST(Splice, LargeFileWithMarkersInTheMiddle)
{
    Site site;
    std::string line(99, 'x');
    line += '\n';
    std::string page;
    for (int i = 0; i < 100000; ++i) // 10 MB
        page += (i == 50000) ? "<s>old<e>\n" : line;
    site.dir.write("big.htm", page);
    RecordingView view;
    site.run({"big.htm"}, view);
    const std::string out = site.dir.read("big.htm");
    EXPECT_EQ(out.size(), page.size() + 100001 + 4 - 3) << "every LF became CR LF, old replaced by new CR LF";
    EXPECT_NE(out.find("<s>new\r\n<e>\r\n"), std::string::npos);
}

} // namespace
