// The file finder: defaults, the path setter, depth-first pre-order, what it
// lists and descends, the reports of folders it cannot list and of leftovers
// of ours, and a fresh result from every search.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "os/dirsearch.h"
#include "testing/faultinject.h"
#include "engine/findfile.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

using namespace sw;
using sw::test::kSep;
using sw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Relative paths written with '/', in the system's form.
std::vector<std::string> native(std::vector<std::string> paths)
{
    for (std::string& p : paths)
        std::replace(p.begin(), p.end(), '/', kSep);
    return paths;
}

// The result paths with the searched folder's prefix taken off; a path
// without that prefix is kept whole so the comparison shows it.
std::vector<std::string> relative(const std::vector<FoundEntry>& found, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const FoundEntry& entry : found) {
        const std::string& p = entry.path;
        out.push_back(p.compare(0, prefix.size(), prefix) == 0 ? p.substr(prefix.size()) : p);
    }
    return out;
}

// ---- Attribute sets -------------------------------------------------------

TEST(FileAttr, SearchAttributeIsTheUnionOfTheMembersValues)
{
    using K = TFileAttrKind;
    const struct {
        TFileAttr set;
        std::uint32_t value;
    } rows[] = {
        {{}, 0},
        {{K::ffaReadOnly}, 1},
        {{K::ffaHidden}, 2},
        {{K::ffaSysFile}, 4},
        {{K::ffaVolumeID}, 8},
        {{K::ffaDirectory}, 16},
        {{K::ffaArchive}, 32},
        {{K::ffaAnyFile}, 63},
        {{K::ffaHidden, K::ffaDirectory}, 18},
        {{K::ffaAnyFile, K::ffaDirectory}, 63},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.set.searchAttribute(), row.value);

    TFileAttr set;
    EXPECT_TRUE(set.empty());
    set.include(K::ffaDirectory);
    set.include(K::ffaHidden);
    EXPECT_TRUE(set.contains(K::ffaDirectory));
    EXPECT_FALSE(set.contains(K::ffaArchive));
    set.exclude(K::ffaDirectory);
    EXPECT_EQ(set, (TFileAttr{K::ffaHidden}));
}

// ---- Defaults and the path setter ------------------------------------------

TEST(FindFile, ConstructorDefaults)
{
    TFindFile ff;
    EXPECT_EQ(ff.Path(), fs::current_path().string() + kSep);
    EXPECT_EQ(ff.FileMask(), "*.*");
    EXPECT_EQ(ff.FileAttr(), TFileAttr{TFileAttrKind::ffaAnyFile});
    EXPECT_FALSE(ff.InSubFolders());
    // "*.*" with every attribute lists the folder's own entries first.
    const std::vector<FoundEntry> found = ff.Search();
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0].path, ff.Path() + ".");
    EXPECT_EQ(found[1].path, ff.Path() + "..");
}

TEST(FindFile, PathSetterChangesPathOnlyForANewExistingFolder)
{
    TempDir t;
    const std::string T = t.path() + kSep;
    t.mkdir("data");
    t.write("file.txt", "x");
    // Stands for the same folder under another spelling, as a differently
    // cased name does on a case-insensitive disk (where it is one already).
    if (sw::test::kCaseSensitiveNames) {
        ASSERT_TRUE(sw::test::makeSymlink("data", t.file("DATA"), true));
    }

    TFindFile ff;
    const std::string root = sw::test::kRoot;
    const struct {
        std::string value;
        std::string expected;
    } steps[] = {
        {T + "data", T + "data" + kSep},   // separator appended
        {T + "data" + kSep, T + "data" + kSep},  // equal text: unchanged
        {T + "missing", T + "data" + kSep},
        {"", T + "data" + kSep},
        {T + "file.txt", T + "data" + kSep}, // exists, but is no folder
        {T + "DATA" + kSep, T + "DATA" + kSep},  // compared case-sensitively, stored as given
        {T + "data" + kSep, T + "data" + kSep},
        {root, root},                     // already ends with a separator
    };
    for (const auto& step : steps) {
        ff.SetPath(step.value);
        EXPECT_EQ(ff.Path(), step.expected) << "after setting \"" << step.value << "\"";
    }
}

// ---- Searching --------------------------------------------------------------

class FindFileTree : public ::testing::Test {
protected:
    std::string root() const { return t.path() + kSep; }

    std::vector<std::string> find(const std::string& mask, bool sub, TFileAttr attr = {TFileAttrKind::ffaAnyFile})
    {
        ff.SetPath(root());
        ff.SetFileMask(mask);
        ff.SetInSubFolders(sub);
        ff.SetFileAttr(attr);
        return relative(ff.Search(), root());
    }

    TempDir t;
    TFindFile ff;
};

TEST_F(FindFileTree, DepthFirstPreOrderWithCaseInsensitiveMask)
{
    for (const char* f : {"a/x.htm", "a/b/y.html", "a/c/z.htm", "a/c/skip.txt", "a/c/deep/w.HTML", "a/Upper.HTM",
                          "a/B2/v.htmlx", "a/B2/u.htm"})
        t.write(f, "x");
    std::vector<std::string> expected{"a/Upper.HTM", "a/x.htm", "a/b/y.html", "a/B2/u.htm"};
    // Windows also matches a name through its 8.3 short name, which for
    // "v.htmlx" may well end in ".HTM".
    if (sw::test::shortName(t.file("a/B2/v.htmlx")).ends_with(".HTM"))
        expected.push_back("a/B2/v.htmlx");
    expected.insert(expected.end(), {"a/c/z.htm", "a/c/deep/w.HTML"});
    EXPECT_EQ(find("*.htm?", true), native(expected));
    EXPECT_EQ(find("*.HTM?", true), native(expected));
    EXPECT_TRUE(find("*.htm?", false).empty()); // the root itself holds only the folder "a"
    ff.SetPath(t.file("a"));
    ff.SetInSubFolders(false);
    EXPECT_EQ(relative(ff.Search(), root()), native({"a/Upper.HTM", "a/x.htm"}));
}

TEST_F(FindFileTree, AStopFlagEndsTheSearchBeforeTheNextFolder)
{
    for (const char* f : {"a/x.htm", "a/b/y.htm"})
        t.write(f, "x");
    std::atomic<bool> stop{true};
    ff.SetStop(&stop);
    EXPECT_TRUE(find("*.htm", true).empty());
    stop = false;
    EXPECT_EQ(find("*.htm", true), native({"a/x.htm", "a/b/y.htm"}));
}

TEST_F(FindFileTree, StarDotStarListsDotEntriesAndFoldersWithTheirAttributes)
{
    t.write("f.txt", "x");
    t.write("noext", "x");
    t.write("sub/g.txt", "x");
    EXPECT_EQ(find("*.*", true), native({".", "..", "f.txt", "noext", "sub", "sub/.", "sub/..", "sub/g.txt"}));
    const std::vector<FoundEntry> found = ff.Search();
    const std::vector<std::uint32_t> attributes{plat::faDirectory, plat::faDirectory, plat::faArchive, plat::faArchive,
                                                plat::faDirectory, plat::faDirectory, plat::faDirectory, plat::faArchive};
    ASSERT_EQ(found.size(), attributes.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i], (FoundEntry{found[i].path, attributes[i], false, 0})) << found[i].path;

    // Without the folder attribute only plain files are listed, while the
    // walk still descends.
    EXPECT_EQ(find("*.*", true, {}), native({"f.txt", "noext", "sub/g.txt"}));
}

TEST_F(FindFileTree, HiddenFolderNotDescendedHiddenFileListed)
{
    t.write(".h.htm", "x");
    t.write("v.htm", "x");
    t.write(".hidden/secret.htm", "x");
    t.write("visible/a.htm", "x");
    t.write("visible/.hidden2/b.htm", "x");
    for (const char* hidden : {".h.htm", ".hidden", "visible/.hidden2"})
        sw::test::makeHidden(t.file(hidden));
    EXPECT_EQ(find("*.htm", true), native({".h.htm", "v.htm", "visible/a.htm"}));
    // The hidden folder itself is listed when it matches.
    EXPECT_EQ(find(".hid*", true), native({".hidden", "visible/.hidden2"}));
}

TEST_F(FindFileTree, EachSearchReplacesTheResult)
{
    t.write("full/a.htm", "x");
    t.write("full/b.htm", "x");
    t.mkdir("empty");
    ff.SetFileMask("*.htm");
    ff.SetPath(t.file("full"));
    EXPECT_EQ(ff.Search().size(), 2u);
    EXPECT_EQ(ff.Search().size(), 2u); // not appended to

    ff.SetPath(t.file("empty"));
    EXPECT_TRUE(ff.Search().empty());

    // An ignored path keeps the previous folder for the next search.
    ff.SetPath(t.file("missing"));
    ff.SetPath(t.file("full"));
    ff.SetPath("");
    EXPECT_EQ(relative(ff.Search(), root()), native({"full/a.htm", "full/b.htm"}));
}

TEST_F(FindFileTree, LinksToFoldersAreListedButNeverDescended)
{
    t.write("a/x.htm", "x");
    t.write("outside/y.htm", "x");
    if (!sw::test::makeSymlink("..", t.file("a/loop"), true)) // a cycle
        GTEST_SKIP() << "this system does not let the tests make links";
    ASSERT_TRUE(sw::test::makeSymlink("outside", t.file("jump"), true));
    EXPECT_EQ(find("*.htm", true), native({"a/x.htm", "outside/y.htm"}));

    const auto all = find("*", true);
    EXPECT_EQ(all, native({".", "..", "a", "jump", "outside", "a/.", "a/..", "a/loop", "a/x.htm", "outside/.",
                           "outside/..", "outside/y.htm"}));
    EXPECT_EQ(ff.Search().at(3).attributes, plat::faDirectory | plat::faSymLink); // "jump"
}

// ---- Reports: folders that cannot be listed, leftovers of ours -------------

// The result as relative paths, a report marked with what it reports.
std::vector<std::string> described(const std::vector<FoundEntry>& found, const std::string& prefix)
{
    std::vector<std::string> out = relative(found, prefix);
    for (std::size_t i = 0; i < found.size(); ++i) {
        std::string& p = out[i];
        if (found[i].listError != 0)
            p += " [failed " + std::to_string(found[i].listError) + "]";
        if (found[i].leftover)
            p += " [leftover]";
    }
    return out;
}

std::string failed(std::string relativePath, int osError)
{
    std::replace(relativePath.begin(), relativePath.end(), '/', kSep);
    return relativePath + " [failed " + std::to_string(osError) + "]";
}

TEST_F(FindFileTree, UnlistableFolderIsOneReportInItsPlace)
{
    // Folders are read in this order: the root, one, one/inner, two.
    t.write("a.htm", "x");
    t.write("one/b.htm", "x");
    t.write("one/inner/c.htm", "x");
    t.write("two/d.htm", "x");
    ff.SetPath(root());
    ff.SetFileMask("*.htm");
    ff.SetInSubFolders(true);

    // How many reads the root's listing takes, so that a fault can strike
    // the next folder's after its first entry.
    plat::testing::FaultScope scope;
    plat::testing::countCalls();
    ff.SetInSubFolders(false);
    ff.Search();
    const int rootReads = plat::testing::callsAt(plat::testing::FaultPoint::ReadFolder);
    ff.SetInSubFolders(true);
    plat::testing::clearFaults();

    const auto& os = sw::test::osErrors();
    using plat::testing::FaultPoint;
    const struct {
        const char* what;
        FaultPoint point;
        int osError;
        int after; // calls that pass first
        std::vector<std::string> expected;
    } rows[] = {
        {"the start folder", FaultPoint::OpenFolder, os.accessDenied, 0, {failed("", os.accessDenied)}},
        {"a subfolder", FaultPoint::OpenFolder, os.accessDenied, 1,
         {"a.htm", failed("one/", os.accessDenied), native({"two/d.htm"})[0]}},
        {"a subfolder's subfolder", FaultPoint::OpenFolder, os.nameTooLong, 2,
         {"a.htm", native({"one/b.htm"})[0], failed("one/inner/", os.nameTooLong), native({"two/d.htm"})[0]}},
        {"the start folder half-way", FaultPoint::ReadFolder, os.ioFailure, 2, {failed("", os.ioFailure)}},
        {"a subfolder half-way", FaultPoint::ReadFolder, os.ioFailure, rootReads + 1,
         {"a.htm", failed("one/", os.ioFailure), native({"two/d.htm"})[0]}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        plat::testing::injectFault(row.point, row.osError, 1, row.after);
        EXPECT_EQ(described(ff.Search(), root()), row.expected);
        plat::testing::clearFaults();
    }
    // The report names the folder as it was searched.
    plat::testing::injectFault(FaultPoint::OpenFolder, os.accessDenied, 1, 1);
    const std::vector<FoundEntry> found = ff.Search();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].path, t.file("one") + kSep);
}

TEST_F(FindFileTree, FolderWithoutReadRightIsReported)
{
    t.write("a.htm", "x");
    t.write("locked/b.htm", "x");
    t.write("locked/inner/c.htm", "x");
    t.write("open/d.htm", "x");
    // The unprivileged child must be able to list the tree's root.
    fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(t.file("locked"), fs::perms::none);
    const std::string dir = root();
    const auto result = sw::test::runWithoutRoot([&] {
        TFindFile finder;
        finder.SetPath(dir);
        finder.SetFileMask("*.htm");
        finder.SetInSubFolders(true);
        std::string out;
        for (const auto& p : described(finder.Search(), dir))
            out += p + "\n";
        return out;
    });
    if (!result)
        GTEST_SKIP() << "cannot make a folder unreadable on this system";
    EXPECT_EQ(*result, "a.htm\n" + failed("locked/", sw::test::osErrors().accessDenied) + "\n" +
                           native({"open/d.htm"})[0] + "\n");
}

TEST_F(FindFileTree, PathTooLongToOpenIsReported)
{
    t.write("a.htm", "x");
    const auto deepest = sw::test::makeFoldersBeyondPathLimit(t.path());
    if (!deepest)
        GTEST_SKIP() << "this system cannot make a tree that deep for the tests";
    const auto found = find("*.htm", true);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], "a.htm");
    const std::vector<FoundEntry> listed = ff.Search();
    // The first folder on the way whose path is too long, and nothing below.
    const std::string& report = listed.at(1).path;
    EXPECT_EQ(listed[1], (FoundEntry{report, 0, false, sw::test::osErrors().nameTooLong}));
    EXPECT_EQ(report.back(), kSep);
    EXPECT_EQ((*deepest + kSep).compare(0, report.size(), report), 0) << report;
}

TEST_F(FindFileTree, LeftoversAreReportedNeverListed)
{
    t.write("a.htm", "x");
    t.write(".a.htm.swtmp-Ab12Cd", "new");
    t.write(".b.htm.swold-Xy34Zw", "old");
    t.write("sub/.c.htm.swtmp-123456", "new");
    t.write("sub/c.htm", "x");
    t.write("x.swtmp-abcdef", "x"); // not ours: ours begin with '.'
    // Not ours either: a folder by such a name is neither reported nor listed.
    t.write(".d.htm.swtmp-abcdef/e.htm", "x");
    for (const char* hidden : {".a.htm.swtmp-Ab12Cd", ".b.htm.swold-Xy34Zw", "sub/.c.htm.swtmp-123456",
                               ".d.htm.swtmp-abcdef"})
        sw::test::makeHidden(t.file(hidden));
    const std::vector<std::string> everything = native({".", "..", ".a.htm.swtmp-Ab12Cd [leftover]",
                                                        ".b.htm.swold-Xy34Zw [leftover]", "a.htm", "sub",
                                                        "x.swtmp-abcdef", "sub/.", "sub/..",
                                                        "sub/.c.htm.swtmp-123456 [leftover]", "sub/c.htm"});
    const std::vector<std::string> pages = native({".a.htm.swtmp-Ab12Cd [leftover]", ".b.htm.swold-Xy34Zw [leftover]",
                                                   "a.htm", "sub/.c.htm.swtmp-123456 [leftover]", "sub/c.htm"});
    const struct {
        const char* mask;
        bool sub;
        TFileAttr attr;
        std::vector<std::string> expected;
    } rows[] = {
        {"*", true, {TFileAttrKind::ffaAnyFile}, everything},
        {"*.*", true, {TFileAttrKind::ffaAnyFile}, everything},
        {"*.htm", true, {TFileAttrKind::ffaAnyFile}, pages},
        // Reported whatever the attribute, and only where a folder is read.
        {"*.htm", true, {}, pages},
        {"*.htm", false, {}, {".a.htm.swtmp-Ab12Cd [leftover]", ".b.htm.swold-Xy34Zw [leftover]", "a.htm"}},
        {"*.txt", false, {}, {".a.htm.swtmp-Ab12Cd [leftover]", ".b.htm.swold-Xy34Zw [leftover]"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mask) + (row.sub ? " in subfolders" : "") + " attr " +
                     std::to_string(row.attr.searchAttribute()));
        find(row.mask, row.sub, row.attr);
        EXPECT_EQ(described(ff.Search(), root()), row.expected);
    }
    // A report carries the file's attribute bits besides.
    find("*.htm", false);
    const FoundEntry report = ff.Search().at(0);
    EXPECT_TRUE(report.leftover);
    EXPECT_EQ(report.listError, 0);
    constexpr std::uint32_t kShown = plat::faHidden | plat::faDirectory | plat::faArchive;
    EXPECT_EQ(report.attributes & kShown, plat::faHidden | plat::faArchive);
}

TEST_F(FindFileTree, EachFolderIsReadOncePerSearch)
{
    t.write("a.htm", "x");
    t.write("ro.htm", "x");
    sw::test::makeReadOnly(t.file("ro.htm"));
    for (const char* f : {"p/a.htm", "p/q/a.htm", "r/a.htm", ".hidden/a.htm"})
        t.write(f, "x");
    sw::test::makeHidden(t.file(".hidden"));
    plat::testing::FaultScope scope;
    for (const char* mask : {"*.htm", "*"}) {
        SCOPED_TRACE(mask);
        plat::testing::countCalls();
        find(mask, true);
        EXPECT_EQ(plat::testing::callsAt(plat::testing::FaultPoint::OpenFolder), 4); // root, p, p/q, r
    }
    // The read-only bit is not looked up for the finder: it comes only where
    // the system stores it with the entry.
    find("ro.htm", false);
    ASSERT_EQ(ff.Search().size(), 1u);
    EXPECT_EQ(ff.Search().at(0).attributes,
              sw::test::kStoredAttributes ? plat::faReadOnly | plat::faArchive : std::uint32_t{plat::faArchive});
}

TEST_F(FindFileTree, NamesWithSpacesQuotesAndNonUtf8Bytes)
{
    const std::string folder = "my dir \xE9";
    const std::string file = sw::test::kQuotesInNames ? "it's \"new\" \xFF.htm" : "it's 'new' \xFF.htm";
    t.write(folder + "/" + file, "x");
    t.write("plain.htm", "x");
    EXPECT_EQ(find("*.htm", true), native({"plain.htm", folder + "/" + file}));
    EXPECT_EQ(sw::test::readFile(ff.Search().at(1).path), "x");
}

} // namespace
