// The undo journal and the undo of a run: what a record keeps, what is read
// back after a torn write, the bound on journals, and undo over real runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "compat/textlines.h"
#include "core/errors.h"
#include "engine/batchrun.h"
#include "engine/journal.h"
#include "engine/pagedigest.h"
#include "engine/splice.h"
#include "engine/undo.h"
#include "os/sha256.h"
#include "support/testplatform.h"
#include "support/testsupport.h"
#include "testing/faultinject.h"

using sw::test::RecordingView;
using sw::test::TempDir;
using sw::test::withCrLf;

namespace {

// A record keeps only the middle that changed, and gives the old contents
// back from the new ones, whatever the two share.
TEST(Journal, RecordKeepsTheChangedMiddleAndGivesTheOldContentsBack)
{
    struct Case {
        std::string before, after;
        std::size_t keptBefore; // bytes of the old contents the record holds
    };
    const std::vector<Case> cases = {
        {"head<s>old<e>tail", "head<s>new menu<e>tail", 3},
        {"<s>x<e>", "<s>x<e>", 0},
        {"", "<s>new<e>", 0},
        {"aaaa", "aaa", 1},             // head and tail may not overlap
        {"aaa", "aaaa", 0},
        {"a\nb\nc\n", "a\r\nb\r\nc\r\n", 4}, // CR LF throughout: almost all of it changed
        {"abc", "xyz", 3},
        // Longer than the blocks that are compared at once.
        {std::string(200, 'h') + "<s>old<e>" + std::string(150, 't'),
         std::string(200, 'h') + "<s>new!<e>" + std::string(150, 't'), 3},
        {std::string(130, 'a') + "X" + std::string(129, 'b'), std::string(130, 'a') + "Y" + std::string(129, 'b'), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " -> " + c.after);
        const sw::JournalEntry e = sw::journalEntry("p", c.before, c.after);
        EXPECT_EQ(e.before.size(), c.keptBefore);
        EXPECT_EQ(e.head + e.before.size() + e.tail, c.before.size());
        EXPECT_LE(e.head + e.tail, c.after.size());
        EXPECT_EQ(sw::contentsBefore(e, c.after), c.before);
        EXPECT_TRUE(sw::DigestedContents(c.after).matches(e.afterHash));
        EXPECT_FALSE(sw::DigestedContents(c.after + "!").matches(e.afterHash));
        EXPECT_TRUE(e.beforeHash.empty()) << "the old contents are not hashed";
        EXPECT_TRUE(sw::holdsOldContents(e, c.before));
        EXPECT_EQ(sw::holdsOldContents(e, c.after), c.before == c.after);
        // The new contents in pieces, split anywhere, give the same record.
        const std::string_view all = c.after;
        for (std::size_t a = 0; a <= all.size(); ++a)
            for (std::size_t b = a; b <= all.size(); ++b) {
                const std::string_view pieces[] = {all.substr(0, a), all.substr(a, b - a), all.substr(b)};
                const sw::JournalEntry split = sw::journalEntry("p", c.before, pieces);
                EXPECT_EQ(std::tie(split.head, split.tail, split.before, split.afterHash),
                          std::tie(e.head, e.tail, e.before, e.afterHash))
                    << a << "," << b;
            }
    }
}


// Where a run only made the line breaks CR LF, the record keeps none of
// those bytes, and the old contents still come back exactly from the new
// ones: pages of every mix of LF, CR LF and lone CR, converted or not, with
// a block of any size changed anywhere.
TEST(Journal, LineBreaksOnlyMadeCrLfAreNotKeptAndTheOldContentsComeBack)
{
    std::mt19937 random(20261231);
    const std::string alphabet = "ab<";
    int converted = 0;
    for (int round = 0; round < 4000; ++round) {
        // CRs of their own: none, a few, or many.
        const unsigned crEvery = std::array<unsigned, 3>{0, 400, 10}[random() % 3];
        std::string old;
        const std::size_t size = random() % 1500;
        for (std::size_t i = 0; i < size; ++i)
            old += crEvery && random() % crEvery == 0 ? '\r' : random() % 8 == 0 ? '\n' : alphabet[random() % 3];
        std::string now = random() % 4 != 0 ? withCrLf(old) : old;
        const std::size_t from = now.empty() ? 0 : random() % now.size();
        const std::size_t cut = std::min<std::size_t>(now.size() - from, random() % 200);
        now.replace(from, cut, std::string(random() % 120, "xy\n"[random() % 3]));
        SCOPED_TRACE(testing::Message() << "round " << round);
        const sw::JournalEntry e = sw::journalEntry("p", old, now);
        converted += e.converted.any();
        ASSERT_EQ(sw::contentsBefore(e, now), old);
        EXPECT_TRUE(sw::holdsOldContents(e, old));
        EXPECT_EQ(sw::holdsOldContents(e, now), now == old);
        EXPECT_LE(e.before.size(), old.size());
    }
    EXPECT_GT(converted, 1000) << "the cases must reach the converted records";

    // A page of LF lines brought to CR LF with its menu changed: what is kept
    // is about the old menu, not the page.
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += "line " + std::to_string(i) + " of the page\n";
    const std::string old = lines + "<s>old menu<e>\n" + lines;
    const std::string now = withCrLf(lines) + "<s>new\r\nmenu\r\n<e>\r\n" + withCrLf(lines);
    const sw::JournalEntry e = sw::journalEntry("p", old, now);
    EXPECT_LT(e.before.size(), 40u);
    EXPECT_EQ(sw::contentsBefore(e, now), old);
    EXPECT_FALSE(sw::contentsBefore(e, now.substr(0, 100))) << "contents too short for the record";
    // A page still old is known by its old middle's digest.
    std::string edited = old;
    edited[old.size() / 3] = 'X';
    EXPECT_TRUE(sw::holdsOldContents(e, old));
    EXPECT_FALSE(sw::holdsOldContents(e, edited));
}

// A page's record made with what its splice knows (the stretches at its
// ends that only had LFs made CR LF are not walked) gives the old contents
// back as exactly as one made without, and keeps no more of them: pages of
// LF, CR LF and lone CR lines, one block or two, with and without a last
// break or an end-of-file mark.
TEST(Journal, WhatTheSpliceKnowsOfTheEndsKeepsTheRecordExact)
{
    std::mt19937 random(20270103);
    const std::string insert = "new\r\nmenu\r\n";
    int known = 0;
    for (int round = 0; round < 3000; ++round) {
        // Mostly LF pages, whose ends the splice knows; some CR LF or mixed.
        const char* const breaks[] = {"\n", "\n", "\r\n", "\r"};
        const unsigned mix = random() % 4; // 0, 1: LF only; 2: CR LF only; 3: any
        auto text = [&](std::size_t lines) {
            std::string t;
            for (std::size_t i = 0; i < lines; ++i) {
                t += std::string(random() % 30, "ab<"[random() % 3]);
                t += mix < 2 ? "\n" : mix == 2 ? "\r\n" : breaks[random() % 4];
            }
            return t;
        };
        std::string old = text(random() % 40) + "<s>" + text(random() % 4) + "<e>" + text(random() % 40);
        if (random() % 2)
            old += "<s>" + text(random() % 3) + "<e>" + text(random() % 30);
        if (random() % 5 == 0)
            old += "no last break";
        if (random() % 5 == 0)
            old += '\x1A';
        SCOPED_TRACE(::testing::PrintToString(old));

        sw::PendingPage page;
        page.bytes = std::make_unique<std::string>(old);
        const std::string_view text0 = sw::plat::withoutEofMark(*page.bytes);
        std::size_t at = 0;
        while (true) {
            const sw::MarkerSpan span = sw::findMarkers(text0.substr(at), "<s>", "<e>");
            if (!span.endFound)
                break;
            page.regions.push_back({{true, true, at + span.headEnd, at + span.tailStart}, "<s>", "<e>", insert});
            at += span.tailStart + 3;
        }
        ASSERT_FALSE(page.regions.empty());
        page.piecesPending = true;
        page.inPlace = false;
        page.makePieces();
        const std::string now = sw::joined(page.pieces);
        known += page.lfOnlyEnds.frontOld + page.lfOnlyEnds.backOld > 0;

        const sw::JournalEntry walked = sw::journalEntry("p", old, page.pieces, page.breaksConverted());
        const sw::JournalEntry e = sw::journalEntry("p", old, page.pieces, page.breaksConverted(), page.lfOnlyEnds);
        ASSERT_EQ(sw::contentsBefore(walked, now), old);
        ASSERT_EQ(sw::contentsBefore(e, now), old);
        EXPECT_TRUE(sw::holdsOldContents(e, old));
        EXPECT_EQ(sw::holdsOldContents(e, now), now == old);
        EXPECT_LE(e.before.size(), walked.before.size());
    }
    EXPECT_GT(known, 1000) << "the cases must reach pages whose ends the splice knows";
}

// New records keep the fast digest; records of earlier versions a SHA-256.
TEST(PageDigest, NewRecordsFastEarlierOnesBySha256)
{
    // The published XXH3-128 of no bytes, its high half first.
    EXPECT_EQ(sw::pageDigest(""), "xxh3:99aa06d3014798d86001c324468d497f");
    const std::string_view pieces[] = {"new ", "", "menu"};
    EXPECT_EQ(sw::pageDigest(pieces), sw::pageDigest("new menu"));

    sw::DigestedContents contents("new menu");
    EXPECT_TRUE(contents.matches(sw::pageDigest("new menu")));
    EXPECT_FALSE(contents.matches(sw::pageDigest("new menu!")));
    EXPECT_TRUE(contents.matches(sw::plat::sha256Hex("new menu")));
    EXPECT_FALSE(contents.matches(sw::plat::sha256Hex("old menu")));
    for (const char* unknown : {"", "-", "xxh3:", "md5:0123"})
        EXPECT_FALSE(contents.matches(unknown)) << unknown;
    contents.reset("old menu");
    EXPECT_TRUE(contents.matches(sw::plat::sha256Hex("old menu")));
    EXPECT_TRUE(contents.matches(sw::pageDigest("old menu")));
    EXPECT_FALSE(contents.matches(sw::pageDigest("new menu")));
}

class JournalFiles : public ::testing::Test {
protected:
    std::vector<std::string> journals() const
    {
        std::vector<std::string> names;
        for (const auto& f : std::filesystem::directory_iterator(state.file("journal")))
            names.push_back(f.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir state, site;
};

// The last run on a folder is the newest journal for it with a record; what
// a crash left half written at the end is not read, and a run with no
// record leaves no file.
TEST_F(JournalFiles, LastRunOnAFolderWithATornEndLeftOut)
{
    site.mkdir("a");
    site.mkdir("b");
    {
        sw::RunJournal j(state.path(), site.file("a"));
        ASSERT_TRUE(j.add(sw::journalEntry(site.file("a/p.htm"), "old", "new")).ok());
        ASSERT_TRUE(j.addTooLarge(site.file("a/big.htm")).ok());
        ASSERT_TRUE(j.sync().ok());
    }
    std::string tornFile;
    {
        sw::RunJournal j(state.path(), site.file("b"));
        ASSERT_TRUE(j.add(sw::journalEntry(site.file("b/q.htm"), "1", "2")).ok());
        tornFile = j.file();
    }
    { sw::RunJournal nothing(state.path(), site.file("a")); }
    EXPECT_EQ(journals().size(), 2u) << "a journal without a record is removed";
    // A second record cut short in its middle.
    const std::string whole = sw::test::readFile(tornFile);
    sw::test::writeFile(tornFile, whole + "P 5 0 0 3 3 ab cd\nb/r.h");

    // Named another way: with a trailing separator.
    const auto a = sw::lastJournalRun(state.path(), site.file("a") + sw::test::kSep);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->entries.size(), 2u);
    EXPECT_EQ(a->entries[0].path, site.file("a") + sw::test::kSep + "p.htm");
    EXPECT_EQ(sw::contentsBefore(a->entries[0], "new"), "old");
    EXPECT_FALSE(a->entries[1].kept);
    EXPECT_EQ(sw::pagesOf(*a), 2u);

    const auto b = sw::lastJournalRun(state.path(), site.file("b"));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->entries.size(), 1u);
    EXPECT_FALSE(sw::lastJournalRun(state.path(), site.path()));
}

// A record of converted line breaks is read back as it was written, among
// plain ones, and its page undone.
TEST_F(JournalFiles, ARecordOfConvertedLineBreaksReadsBackAndUndoes)
{
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines += "line " + std::to_string(i) + "\n";
    const std::string old = lines + "<s>old<e>\n" + lines;
    const std::string now = withCrLf(lines) + "<s>new\r\n<e>\r\n" + withCrLf(lines);
    const sw::JournalEntry written = sw::journalEntry(site.file("c.htm"), old, now);
    ASSERT_TRUE(written.converted.any());
    {
        sw::RunJournal j(state.path(), site.path());
        ASSERT_TRUE(j.add(sw::journalEntry(site.file("p.htm"), "old", "new")).ok());
        ASSERT_TRUE(j.add(written).ok());
        ASSERT_TRUE(j.addTooLarge(site.file("big.htm")).ok());
    }
    const auto run = sw::lastJournalRun(state.path(), site.path());
    ASSERT_TRUE(run);
    ASSERT_EQ(run->entries.size(), 3u);
    const sw::JournalEntry& read = run->entries[1];
    EXPECT_EQ(std::tie(read.path, read.head, read.tail, read.before, read.afterHash),
              std::tie(written.path, written.head, written.tail, written.before, written.afterHash));
    EXPECT_EQ(std::tie(read.converted.frontOld, read.converted.frontNew, read.converted.backOld,
                       read.converted.backNew, read.converted.middleHash),
              std::tie(written.converted.frontOld, written.converted.frontNew, written.converted.backOld,
                       written.converted.backNew, written.converted.middleHash));
    EXPECT_FALSE(run->entries[2].kept);

    site.write("c.htm", now);
    site.write("p.htm", "new");
    sw::RunOptions options;
    options.journalFolder = state.path();
    RecordingView view;
    EXPECT_EQ(sw::UndoLastRun(site.path(), view, options).changed, 2u) << testing::PrintToString(view.log);
    EXPECT_EQ(site.read("c.htm"), old);
    EXPECT_EQ(site.read("p.htm"), "old");
}

// Records of the earlier version also held the new middle: such a journal
// is read, and undone, as one without it.
TEST_F(JournalFiles, AJournalThatKeptTheNewMiddleIsUndoneTheSame)
{
    std::string file;
    {
        sw::RunJournal j(state.path(), site.path());
        ASSERT_TRUE(j.add(sw::journalEntry(site.file("q.htm"), "x", "y")).ok());
        file = j.file();
    }
    const std::string head = sw::test::readFile(file);
    const std::string old = "top old end", now = "top new! end";
    sw::test::writeFile(file, head.substr(0, head.find("P ")) + "P 5 4 4 3 4 " + sw::plat::sha256Hex(old) + " " +
                                  sw::plat::sha256Hex(now) + "\nq.htmoldnew!L 5\nr.htm");
    const auto run = sw::lastJournalRun(state.path(), site.path());
    ASSERT_TRUE(run);
    ASSERT_EQ(run->entries.size(), 2u) << "the record after it is read too";
    EXPECT_FALSE(run->entries[1].kept);
    EXPECT_EQ(sw::contentsBefore(run->entries[0], now), old);

    site.write("q.htm", now);
    sw::RunOptions options;
    options.journalFolder = state.path();
    RecordingView view;
    EXPECT_EQ(sw::UndoLastRun(site.path(), view, options).changed, 1u) << testing::PrintToString(view.log);
    EXPECT_EQ(site.read("q.htm"), old);
}

// Records queued from two threads while results are asked for, more of them
// than the appender hands over at once: each ticket gets its own record's
// fate, and the journal holds the records that were written, in order.
TEST_F(JournalFiles, EachTicketGetsItsOwnRecordsResult)
{
    auto pageName = [](char thread, int i) {
        std::string name(1, thread);
        return name.append(std::to_string(i));
    };
    constexpr int kEach = 5 * static_cast<int>(sw::kJournalResultsBunch);
    const std::string old(900, 'o');
    std::vector<sw::RunJournal::Ticket> first, second;
    std::vector<sw::plat::WriteResult> firstResults, secondResults;
    {
        sw::plat::testing::FaultScope faults;
        // The journal's first line is write 0: records 200 to 202 of the
        // first thread fail.
        sw::plat::testing::injectFault(sw::plat::FaultPoint::JournalWrite, ENOSPC, 3, 200);
        sw::RunJournal j(state.path(), site.path());
        auto record = [&](char thread, int i) {
            return j.queue(site.file(pageName(thread, i)), sw::journalChange(old, std::span<const std::string_view>()));
        };
        for (int i = 0; i < kEach; ++i)
            first.push_back(record('a', i));
        std::thread other([&] {
            for (int i = 0; i < kEach; ++i)
                second.push_back(record('b', i));
        });
        firstResults = j.results(first);
        other.join();
        // Asked for one by one as well as all at once.
        secondResults.push_back(j.result(second.front()));
        const std::vector<sw::plat::WriteResult> rest = j.results(std::span(second).subspan(1));
        secondResults.insert(secondResults.end(), rest.begin(), rest.end());
        ASSERT_TRUE(j.sync().ok());
    }
    ASSERT_EQ(firstResults.size(), first.size());
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(firstResults[i].ok(), i < 199 || i > 201) << "a" << i;
        EXPECT_TRUE(secondResults[i].ok()) << "b" << i;
    }
    const auto run = sw::lastJournalRun(state.path(), site.path());
    ASSERT_TRUE(run);
    ASSERT_EQ(run->entries.size(), static_cast<std::size_t>(2 * kEach - 3));
    std::vector<std::string> firstNames, secondNames;
    for (const sw::JournalEntry& e : run->entries) {
        EXPECT_EQ(e.before, old);
        const std::string name = e.path.substr(e.path.find_last_of(sw::test::kSep) + 1);
        (name[0] == 'a' ? firstNames : secondNames).push_back(name);
    }
    ASSERT_EQ(firstNames.size(), static_cast<std::size_t>(kEach - 3));
    EXPECT_EQ(firstNames[198], "a198");
    EXPECT_EQ(firstNames[199], "a202");
    ASSERT_EQ(secondNames.size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i)
        EXPECT_EQ(secondNames[i], pageName('b', i));
}

// Opening a journal drops the oldest so that the last runs stay.
TEST_F(JournalFiles, OnlyTheLastRunsAreKept)
{
    std::vector<std::string> made;
    for (std::size_t i = 0; i < sw::kJournalMaxRuns + 3; ++i) {
        sw::RunJournal j(state.path(), site.path());
        ASSERT_TRUE(j.add(sw::journalEntry(std::to_string(i) + ".htm", "old", "new")).ok());
        made.push_back(j.file());
    }
    const std::vector<std::string> kept(made.end() - sw::kJournalMaxRuns, made.end());
    EXPECT_EQ(journals(), kept);
}

// A journal that cannot be begun ends the run before a page is touched.
TEST_F(JournalFiles, NoPlaceForTheJournalChangesNothing)
{
    site.write("p.htm", "<s>old<e>");
    site.write("ins.txt", "new\n");
    state.write("blocked", "a file where the folder should be");
    sw::JobSettings job{site.path(), site.file("ins.txt"), "<s>", "<e>", {"*.htm"}};
    for (const std::string& folder : {std::string(), state.file("blocked")}) {
        SCOPED_TRACE(folder);
        sw::TFindFile ff;
        ff.SetFileAttr({sw::TFileAttrKind::ffaAnyFile});
        RecordingView view;
        sw::RunOptions options;
        options.journalFolder = folder;
        EXPECT_THROW(sw::RunBatch(job, ff, view, options), sw::AppError);
        EXPECT_EQ(site.read("p.htm"), "<s>old<e>");
    }
}

class Undo : public ::testing::Test {
protected:
    void SetUp() override
    {
        site.write("ins.txt", "new\n");
        site.write("a.htm", "top\n<s>old<e>\nend\n");
        site.write("sub/b.html", "<s>\r\nx\r\n<e>\r\n");
        site.write("c.htm", "lf only\n<s><e>\nno end break");
        site.write("none.htm", "no markers\n");
        options.journalFolder = state.path();
    }
    // The window's run: every page to CR LF in place, each mask walked on
    // its own (a page two masks match is spliced twice).
    sw::RunSummary run(const std::vector<std::string>& masks)
    {
        sw::JobSettings job{site.path(), site.file("ins.txt"), "<s>", "<e>", masks};
        sw::TFindFile ff;
        ff.SetFileAttr({sw::TFileAttrKind::ffaAnyFile});
        ff.SetInSubFolders(true);
        RecordingView view;
        return sw::RunBatch(job, ff, view, options);
    }
    std::vector<std::string> pages() const { return {site.read("a.htm"), site.read("sub/b.html"), site.read("c.htm")}; }

    TempDir state, site;
    sw::RunOptions options;
    RecordingView view;
};

TEST_F(Undo, PutsEveryPageBackByteForByteAndCanBeUndoneItself)
{
    const std::vector<std::string> before = pages();
    // Every page twice.
    ASSERT_EQ(run({"*.htm*", "*.htm*"}).changed, 6u);
    const std::vector<std::string> after = pages();
    ASSERT_NE(after, before);
    EXPECT_EQ(sw::PagesToUndo(state.path(), site.path()), 3u);

    const sw::RunSummary undone = sw::UndoLastRun(site.path(), view, options);
    EXPECT_EQ(undone.changed, 3u);
    EXPECT_EQ(undone.problems, 0u) << testing::PrintToString(view.log);
    EXPECT_EQ(pages(), before);
    EXPECT_EQ(site.read("none.htm"), "no markers\n");
    EXPECT_EQ(view.filesChanged.size(), 3u);

    RecordingView again;
    EXPECT_EQ(sw::UndoLastRun(site.path(), again, options).changed, 3u);
    EXPECT_EQ(pages(), after);
}

// A long page's record, made as the run makes it, keeps about its old
// menu: whether its LF lines were brought to CR LF or its CR LF lines kept.
TEST_F(Undo, ALongPagesRecordKeepsAboutItsOldMenuWhateverItsLineBreaks)
{
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += "line " + std::to_string(i) + " of the page\n";
    const std::string lf = lines + "<s>old menu<e>\n" + lines;
    const std::string crlf = withCrLf(lf);
    site.write("lf.shtml", lf);
    site.write("crlf.shtml", crlf);
    ASSERT_EQ(run({"*.shtml"}).changed, 2u);
    EXPECT_EQ(site.read("lf.shtml"), withCrLf(lines) + "<s>new\r\n<e>\r\n" + withCrLf(lines));
    EXPECT_EQ(site.read("crlf.shtml"), site.read("lf.shtml"));

    const auto journal = sw::lastJournalRun(state.path(), site.path());
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->entries.size(), 2u);
    for (const sw::JournalEntry& e : journal->entries) {
        SCOPED_TRACE(e.path);
        EXPECT_LT(e.before.size(), 40u);
        EXPECT_EQ(e.converted.any(), e.path.ends_with(std::string(1, sw::test::kSep) + "lf.shtml"));
    }
    EXPECT_EQ(sw::UndoLastRun(site.path(), view, options).changed, 2u) << testing::PrintToString(view.log);
    EXPECT_EQ(site.read("lf.shtml"), lf);
    EXPECT_EQ(site.read("crlf.shtml"), crlf);
}

// A page edited after the run keeps the edit and is named; the others are
// put back. A page the run never replaced is left without a word.
TEST_F(Undo, APageEditedSinceIsLeftAloneAndNamed)
{
    const std::vector<std::string> before = pages();
    ASSERT_EQ(run({"*.htm*"}).changed, 3u);
    const std::string edited = site.read("a.htm") + "my edit\n";
    site.write("a.htm", edited);

    const sw::RunSummary undone = sw::UndoLastRun(site.path(), view, options);
    EXPECT_EQ(undone.changed, 2u);
    EXPECT_EQ(undone.problems, 1u);
    EXPECT_EQ(site.read("a.htm"), edited);
    EXPECT_EQ(site.read("sub/b.html"), before[1]);
    EXPECT_EQ(site.read("c.htm"), before[2]);
    std::vector<std::string> restored = view.filesChanged;
    std::sort(restored.begin(), restored.end());
    EXPECT_EQ(restored, (std::vector<std::string>{site.file("c.htm"), site.file("sub/b.html")}));
    EXPECT_NE(std::find(view.log.begin(), view.log.end(), std::string(sw::kLogUndoPageChanged)), view.log.end());
}

// A page too large to hold is streamed and not kept: undo names it, and
// every other page of the run is still put back.
TEST_F(Undo, APageTooLargeToKeepIsNamedAndTheOthersGoBack)
{
    const std::vector<std::string> before = pages();
    site.write("big.htm", sw::test::largerThanAReadChunk("<s>old<e>\n"));
    options.streamAbove = 1000;
    ASSERT_EQ(run({"*.htm*"}).changed, 4u);
    const std::string bigAfter = site.read("big.htm");

    const sw::RunSummary undone = sw::UndoLastRun(site.path(), view, options);
    EXPECT_EQ(undone.changed, 3u);
    EXPECT_EQ(undone.problems, 1u);
    EXPECT_EQ(pages(), before);
    EXPECT_EQ(site.read("big.htm"), bigAfter);
    EXPECT_NE(std::find(view.log.begin(), view.log.end(), std::string(sw::kLogUndoTooLarge)), view.log.end());
}

// A page whose record cannot be written is not replaced: no page is ever
// changed without its way back. The run goes on with the others.
TEST_F(Undo, APageThatCannotBeJournaledIsLeftAsItWas)
{
    const std::vector<std::string> before = pages();
    {
        sw::plat::testing::FaultScope faults;
        // The journal's first line passes; the first page's record fails.
        sw::plat::testing::injectFault(sw::plat::FaultPoint::JournalWrite, ENOSPC, 1, 1);
        RecordingView runView;
        sw::JobSettings job{site.path(), site.file("ins.txt"), "<s>", "<e>", {"*.htm*"}};
        sw::TFindFile ff;
        ff.SetFileAttr({sw::TFileAttrKind::ffaAnyFile});
        ff.SetInSubFolders(true);
        const sw::RunSummary summary = sw::RunBatch(job, ff, runView, options);
        EXPECT_EQ(summary.changed, 2u);
        EXPECT_EQ(summary.problems, 1u);
        auto notKept = [](const std::string& line) {
            return line.find("could not keep it for undo") != std::string::npos;
        };
        EXPECT_EQ(std::count_if(runView.log.begin(), runView.log.end(), notKept), 1);
    }
    const std::vector<std::string> after = pages();
    int unchanged = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        unchanged += after[i] == before[i];
    EXPECT_EQ(unchanged, 1);

    const sw::RunSummary undone = sw::UndoLastRun(site.path(), view, options);
    EXPECT_EQ(undone.changed, 2u);
    EXPECT_EQ(undone.problems, 0u) << testing::PrintToString(view.log);
    EXPECT_EQ(pages(), before);
}

// A run's journal is made durable with its first records, before any page
// is replaced: a rerun that replaces nothing waits for no disk at all (no
// sync may be made here), and one that cannot make it durable replaces
// nothing.
TEST_F(Undo, TheJournalIsMadeDurableWithItsFirstRecordsOnly)
{
    ASSERT_EQ(run({"*.htm*"}).changed, 3u);
    const std::vector<std::string> upToDate = pages();
    const auto journals = [&] {
        return std::distance(std::filesystem::directory_iterator(state.file("journal")),
                             std::filesystem::directory_iterator());
    };
    const auto before = journals();
    options.skipUnchanged = true;
    {
        sw::plat::testing::FaultScope faults;
        for (const auto point : {sw::plat::FaultPoint::Sync, sw::plat::FaultPoint::BatchSync,
                                 sw::plat::FaultPoint::FolderSync})
            sw::plat::testing::injectFault(point, EIO);
        const sw::RunSummary rerun = run({"*.htm*"});
        EXPECT_EQ(rerun.changed, 0u);
        EXPECT_EQ(rerun.problems, 0u);
        EXPECT_EQ(journals(), before) << "a journal without a record is removed";
    }
    site.write("a.htm", "top\n<s>edited<e>\nend\n");
    {
        // The journal cannot be made durable: its folder's sync fails on
        // POSIX (the pages' own sync passes), its flush on Windows.
        sw::plat::testing::FaultScope faults;
        sw::plat::testing::injectFault(
            sw::test::kWindows ? sw::plat::FaultPoint::Sync : sw::plat::FaultPoint::FolderSync, EIO);
        const sw::RunSummary failed = run({"*.htm*"});
        EXPECT_EQ(failed.changed, 0u);
        EXPECT_EQ(failed.problems, 1u);
        EXPECT_EQ(site.read("a.htm"), "top\n<s>edited<e>\nend\n");
    }
    EXPECT_EQ(run({"*.htm*"}).changed, 1u);
    EXPECT_EQ(pages(), upToDate);
}

// A page whose record was made but that was never put in place (its
// rename failed) is known by its old middle: undo leaves it without a word,
// and names it when it was edited there since.
TEST_F(Undo, APageTheRunNeverReplacedIsLeftAloneAndNamedOnlyIfEdited)
{
    const std::string names[] = {"a.htm", "sub/b.html", "c.htm"};
    const std::vector<std::string> before = pages();
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "edited since" : "as it was");
        for (std::size_t i = 0; i < before.size(); ++i)
            site.write(names[i], before[i]);
        {
            sw::plat::testing::FaultScope faults;
            sw::plat::testing::injectFault(sw::plat::FaultPoint::Rename, EIO, 1);
            const sw::RunSummary summary = run({"*.htm*"});
            ASSERT_EQ(summary.changed, 2u);
            ASSERT_EQ(summary.problems, 1u);
        }
        const std::vector<std::string> after = pages();
        std::size_t left = before.size();
        for (std::size_t i = 0; i < before.size(); ++i)
            if (after[i] == before[i])
                left = i;
        ASSERT_LT(left, before.size()) << "one page kept its old contents";
        std::string untouched = before[left];
        if (edit) {
            // The same size, one byte of the old middle changed.
            char& c = untouched[untouched.find("<s>") + 3];
            c = c == 'X' ? 'Y' : 'X';
            site.write(names[left], untouched);
        }

        RecordingView undoView;
        const sw::RunSummary undone = sw::UndoLastRun(site.path(), undoView, options);
        EXPECT_EQ(undone.changed, 2u);
        EXPECT_EQ(undone.problems, edit ? 1u : 0u) << testing::PrintToString(undoView.log);
        EXPECT_EQ(undone.upToDate, edit ? 0u : 1u);
        EXPECT_EQ(site.read(names[left]), untouched);
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (i != left) {
                EXPECT_EQ(site.read(names[i]), before[i]) << names[i];
            }
        }
    }
}

// Whichever write of a run fails, a record cut short among them included,
// every page the run replaced has a record that undo reads: the run puts
// each back with no problem.
TEST_F(Undo, AfterAnyFailedWriteEveryPageReplacedCanBeUndone)
{
    const std::string names[] = {"a.htm", "sub/b.html", "c.htm"};
    const std::vector<std::string> before = pages();
    for (int at = 0; at < 160; ++at) {
        // A page's write, or the journal's, on the journal's own thread.
        const int after = at % 80;
        const auto point = at < 80 ? sw::plat::FaultPoint::Write : sw::plat::FaultPoint::JournalWrite;
        SCOPED_TRACE((at < 80 ? "page write " : "journal write ") + std::to_string(after));
        for (std::size_t i = 0; i < before.size(); ++i)
            site.write(names[i], before[i]);
        sw::RunSummary summary;
        {
            sw::plat::testing::FaultScope faults;
            // Records and pages go out a few bytes at a time, so that the
            // failure falls inside a record too.
            sw::plat::testing::limitWriteSize(8);
            sw::plat::testing::injectFault(point, ENOSPC, 1, after);
            try {
                summary = run({"*.htm*"});
            } catch (const sw::AppError&) {
                continue; // the journal could not be begun: nothing was run
            }
        }
        // A run that replaced nothing left no journal: the last one is
        // another's.
        if (summary.changed == 0)
            continue;
        RecordingView undoView;
        const sw::RunSummary undone = sw::UndoLastRun(site.path(), undoView, options);
        EXPECT_EQ(undone.changed, summary.changed) << testing::PrintToString(undoView.log);
        EXPECT_EQ(undone.problems, 0u) << testing::PrintToString(undoView.log);
        EXPECT_EQ(pages(), before);
    }
}

TEST_F(Undo, NoRunOnTheFolderIsAProblem)
{
    const sw::RunSummary undone = sw::UndoLastRun(site.path(), view, options);
    EXPECT_EQ(undone.problems, 1u);
    EXPECT_EQ(view.messages, std::vector<std::string>{sw::kMsgNothingToUndo + site.path()});
    EXPECT_FALSE(sw::PagesToUndo(state.path(), site.path()));
}

} // namespace
