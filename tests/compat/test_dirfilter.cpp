// The rules of a directory search over a listing made up here: which entries
// the mask and the attribute filter keep, what a whole listing marks, which
// system calls an entry ruled out is spared, the order, and a listing that
// fails half-way. The short name and the system and volume bits cannot be
// made on every file system; here they can.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/dirfilter.h"

using namespace sw::plat;

namespace {

struct FakeEntry {
    std::string name;
    std::string shortName;
    std::uint32_t listed = 0;  // what the listing gives for nothing
    std::uint32_t type = 0;    // what addTypeBits adds
    std::uint32_t last = 0;    // what addLastBits adds (read-only only when wanted)
    bool vanished = false;     // gone between the listing and the look at its type
};

// Lists `entries`, then fails with `failWith` when that is not 0, and
// records each costly question it is asked.
class FakeFolder {
public:
    FakeFolder(std::vector<FakeEntry> entries, int failWith = 0, bool inOrder = false)
        : m_entries(std::move(entries)), m_failWith(failWith), m_inOrder(inOrder)
    {
    }

    bool next()
    {
        if (++m_at < m_entries.size())
            return true;
        m_error = m_failWith;
        return false;
    }
    int error() const { return m_error; }
    std::string_view name() const { return m_entries[m_at].name; }
    std::string_view shortName() const { return m_entries[m_at].shortName; }
    std::uint32_t listedBits() const { return m_entries[m_at].listed; }
    bool addTypeBits(std::uint32_t& bits)
    {
        calls.push_back("type " + m_entries[m_at].name);
        bits |= m_entries[m_at].type;
        return !m_entries[m_at].vanished;
    }
    void addLastBits(std::uint32_t& bits, bool wantReadOnly)
    {
        calls.push_back("last " + m_entries[m_at].name + (wantReadOnly ? " +ro" : ""));
        bits |= m_entries[m_at].last & (wantReadOnly ? ~0u : ~std::uint32_t{faReadOnly});
    }
    bool listsInFolderOrder() const { return m_inOrder; }

    std::vector<std::string> calls;

private:
    std::vector<FakeEntry> m_entries;
    std::size_t m_at = static_cast<std::size_t>(-1);
    int m_failWith;
    int m_error = 0;
    bool m_inOrder;
};

static_assert(RawFolder<FakeFolder>);

// One folder of every kind the filter tells apart, listed out of order.
std::vector<FakeEntry> mixedFolder()
{
    return {
        {"page.htm", "", 0, 0, faArchive},
        {"..", "", 0, faDirectory, 0},
        {"longname.html", "LONGNA~1.HTM", 0, 0, faArchive},
        {"hidden.htm", "", faHidden, 0, faArchive},
        {"boot.htm", "", faHidden | faSysFile, 0, faArchive},
        {"label.htm", "", faVolumeID, 0, 0},
        {"sub.htm", "", 0, faDirectory, 0},
        {"locked.htm", "", 0, 0, faReadOnly | faArchive},
        {".", "", 0, faDirectory, 0},
        {"notes.txt", "", 0, 0, faArchive},
    };
}

struct Kept {
    std::string name;
    std::uint32_t attr;
    bool matches;
    bool operator==(const Kept&) const = default;
};

void PrintTo(const Kept& k, std::ostream* os) { *os << k.name << " attr " << k.attr << (k.matches ? " match" : ""); }

std::vector<Kept> run(FakeFolder& folder, std::string_view mask, std::uint32_t attr, DirListing listing, int& error)
{
    std::vector<DirEntry> entries;
    error = filterFolder(folder, mask, attr, listing, entries);
    std::vector<Kept> kept;
    for (const auto& e : entries)
        kept.push_back({e.name, e.attr, e.matches});
    return kept;
}

std::vector<std::string> matchingNames(std::string_view mask, std::uint32_t attr)
{
    FakeFolder folder(mixedFolder());
    int error = -1;
    std::vector<std::string> names;
    for (const auto& k : run(folder, mask, attr, DirListing::Matches, error))
        names.push_back(k.name);
    EXPECT_EQ(error, 0);
    return names;
}

TEST(DirFilter, MaskAndAttributeKeepTheEntriesInFolderOrder)
{
    const struct {
        const char* mask;
        std::uint32_t attr;
        std::vector<std::string> expected;
    } rows[] = {
        // The short name matches where the long one does not.
        {"*.htm", 0, {"locked.htm", "longname.html", "page.htm"}},
        {"*.html", 0, {"longname.html"}},
        {"LONGNA~1.*", 0, {"longname.html"}},
        // Read-only and archive never filter; each other bit leaves its
        // entries out until asked for, and an entry with two needs both.
        {"*.htm", faReadOnly | faArchive, {"locked.htm", "longname.html", "page.htm"}},
        {"*.htm", faHidden, {"hidden.htm", "locked.htm", "longname.html", "page.htm"}},
        {"*.htm", faSysFile, {"locked.htm", "longname.html", "page.htm"}},
        {"*.htm", faHidden | faSysFile, {"boot.htm", "hidden.htm", "locked.htm", "longname.html", "page.htm"}},
        {"*.htm", faVolumeID, {"label.htm", "locked.htm", "longname.html", "page.htm"}},
        {"*.htm", faDirectory, {"locked.htm", "longname.html", "page.htm", "sub.htm"}},
        {"*", faDirectory, {".", "..", "locked.htm", "longname.html", "notes.txt", "page.htm", "sub.htm"}},
        {"*.php", faAnyFile, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mask) + " attr " + std::to_string(row.attr));
        EXPECT_EQ(matchingNames(row.mask, row.attr), row.expected);
    }
}

TEST(DirFilter, WholeListingKeepsEveryEntryWithItsBitsAndMarksTheMatches)
{
    FakeFolder folder(mixedFolder());
    int error = -1;
    const std::vector<Kept> expected{
        {".", faDirectory, false},
        {"..", faDirectory, false},
        {"boot.htm", faHidden | faSysFile | faArchive, false},
        {"hidden.htm", faHidden | faArchive, true},
        {"label.htm", faVolumeID, false},
        {"locked.htm", faReadOnly | faArchive, true},
        {"longname.html", faArchive, true},
        {"notes.txt", faArchive, false},
        {"page.htm", faArchive, true},
        {"sub.htm", faDirectory, false},
    };
    EXPECT_EQ(run(folder, "*.htm", faHidden | faReadOnly, DirListing::Whole, error), expected);
    EXPECT_EQ(error, 0);
}

TEST(DirFilter, AnEntryRuledOutCostsNoFurtherQuestion)
{
    const std::vector<FakeEntry> entries{
        {"a.htm", "", 0, 0, faArchive},
        {"b.txt", "", 0, 0, faArchive},          // the name rules it out
        {"c.htm", "", faHidden, 0, faArchive},   // the listing does
        {"d.htm", "", 0, faDirectory, 0},        // its type does
    };
    const struct {
        DirListing listing;
        std::uint32_t attr;
        std::vector<std::string> calls;
    } rows[] = {
        // c.htm is left out before its type is looked at, d.htm before its
        // read-only bit would be.
        {DirListing::Matches, 0, {"type a.htm", "last a.htm", "type d.htm"}},
        {DirListing::Whole, faReadOnly,
         {"type a.htm", "last a.htm +ro", "type b.txt", "last b.txt +ro", "type c.htm", "last c.htm +ro",
          "type d.htm", "last d.htm +ro"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.listing == DirListing::Whole ? "whole" : "matches");
        FakeFolder folder(entries);
        std::vector<DirEntry> kept;
        EXPECT_EQ(filterFolder(folder, "*.htm", row.attr, row.listing, kept), 0);
        EXPECT_EQ(folder.calls, row.calls);
    }
}

TEST(DirFilter, VanishedEntryIsLeftOutEvenFromAWholeListing)
{
    FakeFolder folder({{"a.htm", "", 0, 0, faArchive}, {"gone.htm", "", 0, 0, faArchive, true}});
    int error = -1;
    EXPECT_EQ(run(folder, "*", faAnyFile, DirListing::Whole, error), (std::vector<Kept>{{"a.htm", faArchive, true}}));
    EXPECT_EQ(error, 0);
}

TEST(DirFilter, ListingThatFailsHalfWayGivesNothingButTheError)
{
    for (DirListing listing : {DirListing::Matches, DirListing::Whole}) {
        FakeFolder folder(mixedFolder(), 5);
        int error = 0;
        EXPECT_TRUE(run(folder, "*", faAnyFile, listing, error).empty());
        EXPECT_EQ(error, 5);
    }
}

TEST(DirFilter, ListingAlreadyInFolderOrderIsKeptAsItCame)
{
    // A system that lists in the original's order is trusted with it.
    FakeFolder folder({{"b", "", 0, 0, 0}, {"a", "", 0, 0, 0}}, 0, true);
    int error = -1;
    const auto kept = run(folder, "*", 0, DirListing::Matches, error);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "b");
    EXPECT_EQ(kept[1].name, "a");
}

} // namespace
