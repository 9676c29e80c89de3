// The file finder and the owner/component base it stands on: defaults, the
// path setter, depth-first pre-order, what the two passes list and descend,
// and the result list being replaced by every search.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dirsearch.h"
#include "findfile.h"
#include "testplatform.h"
#include "testsupport.h"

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
std::vector<std::string> relative(const TStringList& list, const std::string& prefix)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
        const std::string& p = list.Strings(i);
        out.push_back(p.compare(0, prefix.size(), prefix) == 0 ? p.substr(prefix.size()) : p);
    }
    return out;
}

// ---- The owner/component base --------------------------------------------

class Tracked : public TComponent {
public:
    Tracked(TComponent* owner, std::string name, std::vector<std::string>& log)
        : TComponent(owner), m_name(std::move(name)), m_log(log)
    {
    }
    ~Tracked() override { m_log.push_back(m_name); }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

TEST(Component, OwnerDestroysWhatItOwnsAndAnEarlyDeathUnhooks)
{
    std::vector<std::string> destroyed;
    auto* owner = new Tracked(nullptr, "owner", destroyed);
    auto* a = new Tracked(owner, "a", destroyed);
    auto* b = new Tracked(owner, "b", destroyed);
    auto* c = new Tracked(owner, "c", destroyed);
    auto* grandchild = new Tracked(c, "c.child", destroyed);
    ASSERT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(2), c);
    EXPECT_EQ(grandchild->Owner(), c);

    delete b; // destroyed before its owner: it must leave the owner's list
    ASSERT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(1), c);

    delete owner;
    EXPECT_EQ(destroyed, (std::vector<std::string>{"b", "owner", "c", "c.child", "a"}));
}

TEST(Component, FinderIsDestroyedWithItsOwner)
{
    std::vector<std::string> destroyed;
    auto* owner = new Tracked(nullptr, "owner", destroyed);
    auto* ff = new TFindFile(owner);
    EXPECT_EQ(ff->Owner(), owner);
    ASSERT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(owner->Components(0), ff);
    delete owner; // frees ff and its list; the sanitizer build sees a leak otherwise
    EXPECT_EQ(destroyed, std::vector<std::string>{"owner"});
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
    TFindFile ff(nullptr);
    EXPECT_EQ(ff.Path(), fs::current_path().string() + kSep);
    EXPECT_EQ(ff.FileMask(), "*.*");
    EXPECT_EQ(ff.FileAttr(), TFileAttr{TFileAttrKind::ffaAnyFile});
    EXPECT_FALSE(ff.InSubFolders());
    // "*.*" with every attribute lists the folder's own entries first.
    const TStringList& list = ff.Search();
    ASSERT_GE(list.Count(), 2);
    EXPECT_EQ(list.Strings(0), ff.Path() + ".");
    EXPECT_EQ(list.Strings(1), ff.Path() + "..");
    EXPECT_EQ((std::vector<std::string>(TFindFile::kPublishedProperties.begin(), TFindFile::kPublishedProperties.end())),
              (std::vector<std::string>{"FileAttr", "InSubFolders", "Path", "FileMask"}));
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

    TFindFile ff(nullptr);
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
    TFindFile ff{nullptr};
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
    const TStringList& list = ff.Search();
    const std::vector<std::uint32_t> objects{plat::faDirectory, plat::faDirectory, plat::faArchive, plat::faArchive,
                                             plat::faDirectory, plat::faDirectory, plat::faDirectory, plat::faArchive};
    ASSERT_EQ(list.Count(), static_cast<int>(objects.size()));
    for (int i = 0; i < list.Count(); ++i)
        EXPECT_EQ(list.Objects(i), objects[static_cast<std::size_t>(i)]) << list.Strings(i);

    // Without the folder attribute the first pass lists plain files only,
    // while the second pass still descends.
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
    // The hidden folder is itself an entry of the first pass.
    EXPECT_EQ(find(".hid*", true), native({".hidden", "visible/.hidden2"}));
}

TEST_F(FindFileTree, EachSearchReplacesTheResult)
{
    t.write("full/a.htm", "x");
    t.write("full/b.htm", "x");
    t.mkdir("empty");
    ff.SetFileMask("*.htm");
    ff.SetPath(t.file("full"));
    const TStringList& first = ff.Search();
    EXPECT_EQ(first.Count(), 2);
    EXPECT_EQ(ff.Search().Count(), 2); // not appended to

    ff.SetPath(t.file("empty"));
    const TStringList& second = ff.Search();
    EXPECT_EQ(&second, &first); // the component's own list, every time
    EXPECT_EQ(second.Count(), 0);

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
    const TStringList& list = ff.Search();
    EXPECT_EQ(list.Objects(3), plat::faDirectory | plat::faSymLink); // "jump"
}

TEST_F(FindFileTree, UnreadableSubfolderContributesNothing)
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
        TFindFile finder(nullptr);
        finder.SetPath(dir);
        finder.SetFileMask("*.htm");
        finder.SetInSubFolders(true);
        std::string out;
        for (const auto& p : relative(finder.Search(), dir))
            out += p + "\n";
        return out;
    });
    if (!result)
        GTEST_SKIP() << "cannot make a folder unreadable on this system";
    EXPECT_EQ(*result, "a.htm\nopen" + std::string(1, kSep) + "d.htm\n");
}

TEST_F(FindFileTree, NamesWithSpacesQuotesAndNonUtf8Bytes)
{
    const std::string folder = "my dir \xE9";
    const std::string file = sw::test::kQuotesInNames ? "it's \"new\" \xFF.htm" : "it's 'new' \xFF.htm";
    t.write(folder + "/" + file, "x");
    t.write("plain.htm", "x");
    EXPECT_EQ(find("*.htm", true), native({"plain.htm", folder + "/" + file}));
    EXPECT_EQ(sw::test::readFile(ff.Search().Strings(1)), "x");
}

} // namespace
