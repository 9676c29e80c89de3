// Directory search: entry order, attributes, the attribute filter, masks,
// the whole listing, folders that cannot be read and why, and names that
// are not plain ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "os/dirsearch.h"
#include "testing/faultinject.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

using namespace sw::plat;
using sw::test::kSep;
using sw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Lists real temporary folders through DirSearch and compares names, order, attribute bits, match
// marks and error numbers with what the system at hand should give. search() drains one DirSearch
// after expecting that it opened without error, and names() reduces its result to the names.
// DirSearchKinds fills one folder with many kinds of entry and notes in absent those this system
// cannot make or show, so that expected lists shrink to fit. Tests that expect a failure, or hold
// a folder open, build their DirSearch directly.
std::vector<DirEntry> search(const std::string& folder, const std::string& mask, std::uint32_t attr,
                             DirListing listing = DirListing::Matches)
{
    std::vector<DirEntry> out;
    DirSearch s(folder, mask, attr, listing);
    EXPECT_EQ(s.error(), 0) << folder;
    DirEntry e;
    while (s.next(e))
        out.push_back(e);
    return out;
}

// Keeps the order in which the search gave the entries and does not sort, so every comparison with
// a list checks the order too.
std::vector<std::string> names(const std::string& folder, const std::string& mask, std::uint32_t attr)
{
    std::vector<std::string> out;
    for (const auto& e : search(folder, mask, attr))
        out.push_back(e.name);
    return out;
}

// Names compare as if their ASCII letters were upper case. "Middle" thus comes after "cherry.TXT",
// as M follows C, although a plain byte comparison would put 'M' before 'c'.
TEST(DirSearchOrder, DotsFirstThenBytesWithAsciiLettersUpperCased)
{
    TempDir t;
    for (const char* f : {"banana.txt", "Apple.txt", "cherry.TXT", "Zed", "_under", "-dash", "a", "A"})
        t.write(f, "x");
    t.mkdir("Middle");
    // '-' sorts before '.', and '_' between 'Z' and 'a' in plain byte order:
    // both show that neither plain byte order nor readdir's order is used.
    // "A" and "a" can both exist here; plain bytes settle that tie.
    std::vector<std::string> expected{".",          "..",         "-dash",  "A",   "a",     "Apple.txt",
                                      "banana.txt", "cherry.TXT", "Middle", "Zed", "_under"};
    if (!sw::test::kCaseSensitiveNames)
        std::erase(expected, "A"); // the same file as "a", written first
    // Without faDirectory the filter would drop ".", ".." and "Middle" from the list.
    EXPECT_EQ(names(t.path() + kSep, "*", faDirectory), expected);
}

// One folder with one entry of every kind the attributes tell apart.
class DirSearchKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        t.write("plain.txt", "x");
        t.write("ro.txt", "x");
        // The content has to be written first, since a read-only file may refuse it.
        sw::test::makeReadOnly(t.file("ro.txt"));
        t.write(".hidden.txt", "x");
        sw::test::makeHidden(t.file(".hidden.txt"));
        t.mkdir("sub");
        t.mkdir("rosub");
        sw::test::makeReadOnly(t.file("rosub"));
        t.mkdir(".hiddendir");
        sw::test::makeHidden(t.file(".hiddendir"));
        // A link that does not show as a link appears as its target. The dangling one has no
        // target to appear as, so it alone is dropped when links can be made but file links stay
        // invisible.
        if (!sw::test::makeSymlink("plain.txt", t.file("link-to-file"), false) ||
            !sw::test::makeSymlink("sub", t.file("link-to-dir"), true) ||
            !sw::test::makeSymlink("nowhere", t.file("dangling"), false))
            absent.insert({"link-to-file", "link-to-dir", "dangling"});
        else if (!sw::test::fileLinksVisible())
            absent.insert("dangling");
        if (!sw::test::makeFifo(t.file("fifo")))
            absent.insert("fifo");
    }

    std::string dir() const { return t.path() + kSep; }

    // The names, without the entries this system cannot make or list.
    std::vector<std::string> present(std::vector<std::string> names) const
    {
        // The argument is a copy, so callers' lists stay whole. It hides the free function names()
        // in here.
        std::erase_if(names, [&](const std::string& n) { return absent.count(n) > 0; });
        return names;
    }

    TempDir t;
    // Filled by SetUp before each test body runs. An expected list that skips this set would fail
    // on systems without links or fifos.
    std::set<std::string> absent;
};

struct KindRow {
    const char* name;
    std::uint32_t attrWhenAsked;   // searched with faAnyFile
    std::uint32_t attrNotAsked;    // searched without faReadOnly
};

// Lists the same folder twice, with and without faReadOnly in the request. Both requests let
// hidden entries and folders through, so the two results hold the same names and only the reported
// bits may differ.
TEST_F(DirSearchKinds, AttributesOfEachKind)
{
    // Where attributes are stored, read-only comes whether asked for or not,
    // and a read-only file keeps its archive bit.
    const std::uint32_t storedReadOnly = sw::test::kStoredAttributes ? std::uint32_t{faReadOnly} : 0;
    const std::uint32_t storedArchive = sw::test::kStoredAttributes ? std::uint32_t{faArchive} : 0;
    // Where a link to a file does not show as one, it shows as the file.
    const std::uint32_t fileLink = sw::test::fileLinksVisible() ? std::uint32_t{faSymLink} : 0;
    // Where attributes are not stored, ro.txt shows faReadOnly alone when that bit is asked for
    // and faArchive alone when it is not. Where they are stored, it shows both bits either way.
    std::vector<KindRow> rows{
        {".", faDirectory, faDirectory},
        {"..", faDirectory, faDirectory},
        {"plain.txt", faArchive, faArchive},
        {"ro.txt", faReadOnly | storedArchive, faArchive | storedReadOnly},
        {".hidden.txt", faHidden | faArchive, faHidden | faArchive},
        {"sub", faDirectory, faDirectory},
        {"rosub", faDirectory | faReadOnly, faDirectory | storedReadOnly},
        {".hiddendir", faHidden | faDirectory, faHidden | faDirectory},
        {"link-to-file", fileLink | faArchive, fileLink | faArchive},
        {"link-to-dir", faSymLink | faDirectory, faSymLink | faDirectory},
        {"dangling", faSymLink | faArchive, faSymLink | faArchive},
        {"fifo", faArchive | faDevice, faArchive | faDevice},
    };
    std::erase_if(rows, [&](const KindRow& row) { return absent.count(row.name) > 0; });
    std::map<std::string, std::uint32_t> asked, notAsked;
    for (const auto& e : search(dir(), "*", faAnyFile))
        asked[e.name] = e.attr;
    for (const auto& e : search(dir(), "*", faHidden | faDirectory))
        notAsked[e.name] = e.attr;
    // Equal sizes, together with the lookup of each row below, prove that the folder gave no name
    // beyond the expected ones.
    EXPECT_EQ(asked.size(), rows.size());
    EXPECT_EQ(notAsked.size(), rows.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The lookup must come before the indexing below, because operator[] on a map would add a
        // missing name with attribute 0 and hide that it was absent.
        ASSERT_TRUE(asked.count(row.name));
        EXPECT_EQ(asked[row.name], row.attrWhenAsked);
        ASSERT_TRUE(notAsked.count(row.name));
        EXPECT_EQ(notAsked[row.name], row.attrNotAsked);
    }
}

TEST_F(DirSearchKinds, FilterLeavesOutHiddenAndFolderEntriesUnlessAsked)
{
    // These entries need no bit at all. A link to a file stays in, as faSymLink does not filter,
    // but link-to-dir carries faDirectory and so waits for that bit, as do the two dots.
    const std::vector<std::string> plain = present({"dangling", "fifo", "link-to-file", "plain.txt", "ro.txt"});
    const std::vector<std::string> withHidden =
        present({".hidden.txt", "dangling", "fifo", "link-to-file", "plain.txt", "ro.txt"});
    const std::vector<std::string> withFolders = present(
        {".", "..", "dangling", "fifo", "link-to-dir", "link-to-file", "plain.txt", "ro.txt", "rosub", "sub"});
    const std::vector<std::string> all = present({".", "..", ".hidden.txt", ".hiddendir", "dangling", "fifo",
                                                  "link-to-dir", "link-to-file", "plain.txt", "ro.txt", "rosub", "sub"});
    // The expected lists are held by reference, so the four vectors above must outlive this table.
    const struct {
        std::uint32_t attr;
        const std::vector<std::string>& expected;
    } rows[] = {
        {0, plain},
        {faReadOnly | faArchive, plain}, // these two bits never filter
        {faSysFile | faVolumeID, plain}, // nothing carries these here
        {faHidden, withHidden},
        {faDirectory, withFolders}, // a hidden folder needs both bits
        {faHidden | faDirectory, all},
        {faAnyFile, all},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("attr " + std::to_string(row.attr));
        EXPECT_EQ(names(dir(), "*", row.attr), row.expected);
    }
}

// With DirListing::Whole the mask and the attribute filter remove nothing; they only decide
// e.matches. For "*.txt" with attr 0, .hidden.txt is still listed but not marked.
TEST_F(DirSearchKinds, WholeListingKeepsEveryEntryAndMarksTheMatches)
{
    std::map<std::string, std::uint32_t> expectedAttr;
    for (const auto& e : search(dir(), "*", faHidden | faDirectory))
        expectedAttr[e.name] = e.attr;
    const struct {
        const char* mask;
        std::uint32_t attr;
        std::vector<std::string> matches;
    } rows[] = {
        {"*.txt", 0, {"plain.txt", "ro.txt"}},
        {"*.txt", faHidden, {".hidden.txt", "plain.txt", "ro.txt"}},
        {"*sub", faDirectory, {"rosub", "sub"}},
        {"*", faAnyFile, names(dir(), "*", faAnyFile)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mask) + " attr " + std::to_string(row.attr));
        std::vector<std::string> all, matches;
        // faReadOnly is taken out because asking for it can change the attributes reported, and
        // expectedAttr was gathered without it. Of these rows only the faAnyFile one is affected.
        for (const auto& e : search(dir(), row.mask, row.attr & ~faReadOnly, DirListing::Whole)) {
            all.push_back(e.name);
            if (e.matches)
                matches.push_back(e.name);
            EXPECT_EQ(e.attr, expectedAttr[e.name]) << e.name; // as a search without faReadOnly gives
        }
        // The whole listing must also come in the same order as a filtered search.
        EXPECT_EQ(all, names(dir(), "*", faAnyFile));
        EXPECT_EQ(matches, present(row.matches));
    }
}

TEST_F(DirSearchKinds, MaskIsMatchedCaseInsensitively)
{
    EXPECT_EQ(names(dir(), "*.TXT", faAnyFile), (std::vector<std::string>{".hidden.txt", "plain.txt", "ro.txt"}));
    EXPECT_EQ(names(dir(), "*.*", faDirectory).front(), ".");
    // The name comes back as it is spelled on disk, not as in the mask. "rosub" is not found, so a
    // mask has to cover the whole name.
    EXPECT_EQ(names(dir(), "SUB", faDirectory), std::vector<std::string>{"sub"});
    EXPECT_TRUE(names(dir(), "*.htm?", faAnyFile).empty());
}

// Rows with fault 0 fail by themselves, because the path is no listable folder; the others name a
// real folder and need an injected fault. Both listing modes must give the same outcome.
TEST(DirSearchFailures, FolderThatCannotBeListedYieldsNothingAndTellsWhy)
{
    TempDir t;
    t.write("file.txt", "x");
    t.write("folder/a.txt", "x");
    t.write("folder/b.txt", "x");
    const auto& os = sw::test::osErrors();
    using sw::plat::testing::FaultPoint;
    const struct {
        const char* what;
        std::string folder;
        FaultPoint point; // armed with `fault` when that is not 0
        int fault;
        int expected; // 0: any error
    } rows[] = {
        {"missing", t.file("missing") + kSep, FaultPoint::OpenFolder, 0, os.folderNotFound},
        // Windows words this one as it likes (Wine: an invalid name).
        {"a file", t.file("file.txt") + kSep, FaultPoint::OpenFolder, 0, sw::test::kWindows ? 0 : os.notAFolder},
        {"no folder at all", "", FaultPoint::OpenFolder, 0, 0},
        {"not opened", t.file("folder") + kSep, FaultPoint::OpenFolder, os.accessDenied, os.accessDenied},
        {"failing half-way", t.file("folder") + kSep, FaultPoint::ReadFolder, os.ioFailure, os.ioFailure},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sw::plat::testing::FaultScope scope;
        for (DirListing listing : {DirListing::Matches, DirListing::Whole}) {
            // The fault has to be armed before the DirSearch that is to meet it, and again for
            // each mode, since every pass ends by clearing it.
            if (row.fault != 0)
                sw::plat::testing::injectFault(row.point, row.fault, 1, row.point == FaultPoint::ReadFolder ? 2 : 0);
            DirSearch s(row.folder, "*", faAnyFile, listing);
            DirEntry e;
            // Not even the first entry may come out when reading fails half-way, so a caller
            // cannot take part of a folder for the whole.
            EXPECT_FALSE(s.next(e)) << e.name;
            if (row.expected != 0)
                EXPECT_EQ(s.error(), row.expected);
            else
                EXPECT_NE(s.error(), 0);
            sw::plat::testing::clearFaults();
        }
    }
}

TEST(DirSearchFailures, UnreadableFolderYieldsNothing)
{
    TempDir t;
    t.write("locked/inside.txt", "x");
    t.write("open/inside.txt", "x");
    // The unprivileged child must be able to list the tree's root.
    fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // Root can read a folder whatever its permission bits say, which is why the search below runs
    // without root.
    fs::permissions(t.file("locked"), fs::perms::none);
    const std::string root = t.path();
    const auto result = sw::test::runWithoutRoot([&] {
        DirSearch locked(root + kSep + "locked" + kSep, "*", faAnyFile);
        DirSearch open(root + kSep + "open" + kSep, "*", faAnyFile);
        DirEntry e;
        int count = 0;
        while (open.next(e))
            ++count;
        // The child puts all it saw into one string, and the comparison is made outside it.
        return "locked:" + std::to_string(locked.next(e)) + " error " + std::to_string(locked.error()) +
               " open:" + std::to_string(count) + " error " + std::to_string(open.error());
    });
    if (!result)
        GTEST_SKIP() << "cannot make a folder unreadable on this system";
    // The open folder gives three entries: ".", ".." and inside.txt. The 0 after "locked:" is
    // next() returning false.
    EXPECT_EQ(*result, "locked:0 error " + std::to_string(sw::test::osErrors().accessDenied) + " open:3 error 0");
}

TEST(DirSearchNames, SpacesQuotesAndNonUtf8BytesComeBackExactly)
{
    TempDir t;
    const std::string quoted = sw::test::kQuotesInNames ? "it's \"q\".txt" : "it's 'q'.txt";
    // Written in the order expected back: A, C, I, then the byte FF, which lies above every
    // letter. Neither E9 followed by a dot nor FF is valid UTF-8, so any conversion on the way
    // would alter these names.
    const std::vector<std::string> files{"a b.txt", "caf\xE9.txt", quoted, "\xFF\xFE.txt"};
    for (const auto& f : files)
        t.write(f, "x");
    EXPECT_EQ(names(t.path() + kSep, "*.txt", 0), files);
    for (const auto& f : files)
        EXPECT_TRUE(sw::test::fileExists(t.file(f))) << f;
}

// A folder whose entries take many reads of the system's listing (long
// names, thousands of them): every entry comes back once, in order, whether
// the folder is listed by its path or held open.
TEST(DirSearchNames, AFolderOfThousandsOfLongNamesIsListedWhole)
{
    TempDir t;
    std::vector<std::string> files;
    for (int i = 0; i < 3000; ++i) {
        // Counting from 100000 keeps every number at six digits, so byte order is also number
        // order. Each name is 160 bytes long, about 480,000 bytes for the 3000 of them.
        std::string name = std::to_string(100000 + i) + std::string(150, 'n') + ".htm";
        files.push_back(name);
        t.write("many" + std::string(1, kSep) + name, "");
    }
    t.write("many" + std::string(1, kSep) + "other.txt", "");
    // Plain byte order serves here, because the names differ only in their digits and letter case
    // plays no part.
    std::sort(files.begin(), files.end());
    const std::string folder = t.file("many") + kSep;
    EXPECT_EQ(names(folder, "*.htm", 0), files);
    FolderHandle held;
    // The handle is opened without a separator at the end, unlike the folder string given to
    // DirSearch above.
    ASSERT_EQ(held.openStart(t.file("many")), 0);
    std::vector<std::string> viaHandle;
    DirSearch s(held, "*.htm", 0);
    EXPECT_EQ(s.error(), 0);
    for (DirEntry e; s.next(e);)
        viaHandle.push_back(e.name);
    EXPECT_EQ(viaHandle, files);
}

TEST(DirSearchResources, NoDescriptorOutlivesASearch)
{
    TempDir t;
    t.write("a.txt", "x");
    // Counted before the first search, so handles the process already holds do not disturb the
    // comparison.
    const long before = sw::test::openHandleCount();
    ASSERT_GE(before, 0) << "this system cannot count open handles";
    for (int i = 0; i < 50; ++i) {
        DirSearch s(t.path() + kSep, "*", faAnyFile);
        DirEntry e;
        // One call leaves two of the three entries unread, so the handle must be released by the
        // time s is destroyed, without the listing being read to its end.
        s.next(e); // abandoned half-way on purpose
    }
    EXPECT_EQ(sw::test::openHandleCount(), before);
}

} // namespace
