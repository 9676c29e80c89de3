// Loading and saving the job settings: the first start, the stored mask
// count in its many forms, where loading stops, and the bytes that saving
// leaves in the registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/jobsettings.h"
#include "settings/jobstore.h"
#include "os/registry.h"
#include "support/registry_testing.h"
#include "settings/regutil.h"
#include "support/testplatform.h"

using namespace std::string_literals;
using sw::JobSettings;
using sw::kJobSettingsKey;
using sw::plat::RegValue;
using sw::test::hexBytes;

namespace {

using Strings = std::vector<std::string>;

// Loading falls back to this list when the stored count is missing, is not a positive number or
// has an unusable type. The order matters, because masks are compared as a sequence.
const Strings kDefaultMasks = {"*.htm?", "*.php"};

// What a window shows before loading; it stays where loading stops early.
JobSettings initialContents()
{
    // No line-ends value is given, so that member keeps its default, which a save writes as
    // "crlf". The texts differ from both the defaults and the saved samples, so a field that
    // loading never reached can be recognised.
    return {"initial dir", "initial insert", "initial start", "initial end", {"initial mask"}};
}

// Takes the settings by reference, so that after a failure the caller can still check which fields
// were filled before the throw. An exception of another type is not caught here and fails the
// test.
std::string errorOfLoading(JobSettings& settings)
{
    try {
        sw::LoadJobSettings(settings);
    } catch (const sw::AppError& e) {
        return e.what();
    }
    return "(no error)";
}

// GoogleTest builds a new fixture for each test, so each one gets its own temporary folder and
// registry. The destructor of `reg` points the layer back at its default place.
class JobStore : public ::testing::Test {
protected:
    sw::test::ScratchRegistry reg;

    // Stores the type and bytes exactly as given. WriteSetting can't plant these cases, since it
    // stores REG_SZ with two NULs.
    void put(const std::string& name, const RegValue& value) const { reg.put(kJobSettingsKey, name, value.type, value.data); }
    // The lookup opens or creates the key, so calling this on an empty registry adds the key.
    // Tests that check that nothing was created use reg.stored() instead.
    std::optional<RegValue> get(const std::string& name) const { return reg.get(kJobSettingsKey, name); }
};

TEST_F(JobStore, TheFirstStartYieldsTheDefaultsAndCreatesNothing)
{
    JobSettings settings = initialContents();
    sw::LoadJobSettings(settings);
    EXPECT_EQ(settings, (JobSettings{sw::test::kRoot, "", "<!--mymenu start-->", "<!--mymenu end-->", kDefaultMasks}));
    EXPECT_TRUE(reg.stored().keys.empty());
    // folderEntries() gives an empty list for a missing folder as well as for an empty one, so
    // this rules out stray files such as a lock, but not the folder itself.
    EXPECT_EQ(reg.folderEntries(), Strings{});
}

struct MasksRow {
    const char* what;
    std::optional<RegValue> masks; // the "Masks" value; nothing: missing
    Strings expected;
};

// The count must be a number as a whole: a leading blank or '$' is accepted, a trailing blank is
// not. A wrong type counts as unusable here and does not throw, unlike the same mismatch on
// StartDir. The `s` suffix matters, because a plain literal converted to std::string would end at
// its first NUL and lose the stored terminators.
const MasksRow kMasksRows[] = {
    {"missing", std::nullopt, kDefaultMasks},
    {"'0'", RegValue{sw::plat::kRegSz, "0\0\0"s}, kDefaultMasks},
    {"'-3'", RegValue{sw::plat::kRegSz, "-3\0\0"s}, kDefaultMasks},
    {"'abc'", RegValue{sw::plat::kRegSz, "abc\0\0"s}, kDefaultMasks},
    {"'2 '", RegValue{sw::plat::kRegSz, "2 \0\0"s}, kDefaultMasks},
    {"''", RegValue{sw::plat::kRegSz, "\0\0"s}, kDefaultMasks},
    {"' 2'", RegValue{sw::plat::kRegSz, " 2\0\0"s}, {"a.*", "b.*"}},
    {"'$2'", RegValue{sw::plat::kRegSz, "$2\0\0"s}, {"a.*", "b.*"}},
    {"'2' as REG_EXPAND_SZ", RegValue{sw::plat::kRegExpandSz, "2\0"s}, {"a.*", "b.*"}},
    {"'1'", RegValue{sw::plat::kRegSz, "1\0\0"s}, {"a.*"}},
    {"'3' with only Mask0 and Mask1", RegValue{sw::plat::kRegSz, "3\0\0"s}, {"a.*", "b.*", "*.*"}},
    {"REG_DWORD 2", RegValue{sw::plat::kRegDword, "\2\0\0\0"s}, kDefaultMasks},
    {"REG_BINARY '2'", RegValue{sw::plat::kRegBinary, "2\0"s}, kDefaultMasks},
};

TEST_F(JobStore, TheStoredMaskCountInItsManyForms)
{
    for (const MasksRow& row : kMasksRows) {
        // Without this, a "Masks" value from the row before could remain and a row that means
        // "missing" would not be missing.
        reg.clear();
        sw::WriteSetting(kJobSettingsKey, "Mask0", "a.*");
        sw::WriteSetting(kJobSettingsKey, "Mask1", "b.*");
        if (row.masks)
            put("Masks", *row.masks);
        JobSettings settings = initialContents();
        sw::LoadJobSettings(settings);
        // The count decides how many masks are read, starting at Mask0. With '3' and only two
        // stored, Mask2 is missing and becomes "*.*", giving three masks.
        EXPECT_EQ(settings.masks, row.expected) << row.what;
    }
}

TEST_F(JobStore, AStartDirOfAnotherTypeStopsLoadingWithTheMasksEmpty)
{
    sw::SaveJobSettings({"/site/", "/ins.htm", "<s>", "<e>", {"*.a"}});
    // This has to follow the save, which would otherwise overwrite the planted value with valid
    // text.
    put("StartDir", {sw::plat::kRegDword, "\1\0\0\0"s});

    JobSettings settings = initialContents();
    EXPECT_EQ(errorOfLoading(settings), "Invalid data type for 'StartDir'");
    // StartDir is read first, so none of the texts has changed. The mask list is already empty,
    // which shows that loading clears it before the first read that can fail.
    EXPECT_EQ(settings, (JobSettings{"initial dir", "initial insert", "initial start", "initial end", {}}));
}

TEST_F(JobStore, ALaterFailedReadKeepsWhatWasLoadedBeforeIt)
{
    sw::SaveJobSettings({"/site/", "/ins.htm", "<s>", "<e>", {"*.a"}});
    put("End Marker", {sw::plat::kRegBinary, "<e>\0"s});

    JobSettings settings = initialContents();
    EXPECT_EQ(errorOfLoading(settings), "Invalid data type for 'End Marker'");
    // The reads go StartDir, Insert File, Start Marker, End Marker, then the masks. The first
    // three are therefore the stored ones, the end marker is still the initial one, and no mask
    // was reached.
    EXPECT_EQ(settings, (JobSettings{"/site/", "/ins.htm", "<s>", "initial end", {}}));

    // A mask read fails after the masks before it were taken.
    sw::SaveJobSettings({"/site/", "/ins.htm", "<s>", "<e>", {"*.a", "*.b", "*.c"}});
    // The save just before also replaced the bad End Marker from the first half, so loading now
    // gets as far as the masks. Mask1 alone is spoiled.
    put("Mask1", {sw::plat::kRegMultiSz, "*.b\0\0"s});
    // A fresh start is needed, since the fields left by the first failed load would blur what this
    // one filled in.
    settings = initialContents();
    EXPECT_EQ(errorOfLoading(settings), "Invalid data type for 'Mask1'");
    // Masks are added one at a time: Mask0 is in the list when Mask1 throws, and Mask2 is not read
    // although it is valid.
    EXPECT_EQ(settings, (JobSettings{"/site/", "/ins.htm", "<s>", "<e>", {"*.a"}}));
}

TEST_F(JobStore, SavingStoresEachValueAsTextWithTwoNuls)
{
    // The first and third masks are equal on purpose: duplicates must be stored and loaded in
    // place, not merged.
    const JobSettings saved{"/site/", "", "<!--m start-->", "<!--m end-->", {"*.htm?", "*.php", "*.htm?"}};
    sw::SaveJobSettings(saved);

    EXPECT_EQ(get("StartDir"), (RegValue{sw::plat::kRegSz, "/site/\0\0"s}));
    // An empty text still stores its two NULs, so the value exists with two bytes of data.
    EXPECT_EQ(hexBytes(get("Insert File")->data), "00 00");
    EXPECT_EQ(get("Start Marker"), (RegValue{sw::plat::kRegSz, "<!--m start-->\0\0"s}));
    EXPECT_EQ(get("End Marker"), (RegValue{sw::plat::kRegSz, "<!--m end-->\0\0"s}));
    // The count is stored as decimal text: 33 is the character '3', followed by the two NULs.
    EXPECT_EQ(hexBytes(get("Masks")->data), "33 00 00");
    EXPECT_EQ(get("Mask2"), (RegValue{sw::plat::kRegSz, "*.htm?\0\0"s}));
    // Numbering starts at zero, so three masks end at Mask2.
    EXPECT_FALSE(get("Mask3").has_value());

    JobSettings loaded = initialContents();
    sw::LoadJobSettings(loaded);
    EXPECT_EQ(loaded, saved);
}

// The settings store where it is a file of our own, which people read and
// edit by hand.
class JobStoreFile : public JobStore {
protected:
    // A skip in SetUp keeps the test body from running, so tests of this fixture may use the file
    // helpers without checking the system themselves.
    void SetUp() override
    {
        if (!sw::test::kRegistryIsAFile)
            GTEST_SKIP() << "the registry is the system's here, not a file of ours";
    }
};

TEST_F(JobStoreFile, TheSavedFileShowsEachTextInACommentAndReadsBackExactly)
{
    // The folder ends in a backslash, so its comment line in the file does too. Reading must not
    // let that swallow the value line below it.
    const JobSettings saved{"/s\\", "", "<a>", "<b>", {"*.h?"}};
    sw::SaveJobSettings(saved);
    const std::string file = "REGEDIT4\n"
                             "\n"
                             "[HKEY_CURRENT_USER\\Software\\Marbenhollow\\Splicewright]\n"
                             "; StartDir = /s\\\n"
                             "\"StartDir\"=hex(1):2f,73,5c,00,00\n"
                             "; Insert File =\n"
                             "\"Insert File\"=hex(1):00,00\n"
                             "; Start Marker = <a>\n"
                             "\"Start Marker\"=hex(1):3c,61,3e,00,00\n"
                             "; End Marker = <b>\n"
                             "\"End Marker\"=hex(1):3c,62,3e,00,00\n"
                             "; Line Ends = crlf\n"
                             "\"Line Ends\"=hex(1):63,72,6c,66,00,00\n"
                             "; Masks = 1\n"
                             "\"Masks\"=hex(1):31,00,00\n"
                             "; Mask0 = *.h?\n"
                             "\"Mask0\"=hex(1):2a,2e,68,3f,00,00\n"
                             "\n";
    // The whole file is compared, so the order of the values, the spacing and the comment lines
    // are fixed as well. A new setting or a reordered save changes this text.
    EXPECT_EQ(sw::test::readFile(reg.file()), file);

    JobSettings loaded = initialContents();
    sw::LoadJobSettings(loaded);
    EXPECT_EQ(loaded, saved);
    EXPECT_EQ(get("StartDir"), (RegValue{sw::plat::kRegSz, "/s\\\0\0"s}));
    // Saving what was read writes the same bytes again.
    sw::SaveJobSettings(loaded);
    EXPECT_EQ(sw::test::readFile(reg.file()), file);
}

TEST_F(JobStoreFile, AHandEditedFileWithCommentsAndBlankLinesIsRead)
{
    // The data count, not the comments: this one was left stale by the edit.
    reg.writeRaw("REGEDIT4\r\n"
                 "; my settings\r\n"
                 "\r\n"
                 "[HKEY_CURRENT_USER\\Software\\Marbenhollow\\Splicewright]\r\n"
                 "\r\n"
                 "; StartDir = /old\r\n"
                 "\"StartDir\"=hex(1):2f,6e,65,77,00,00\r\n"
                 "  ; indented, between values\r\n"
                 "\r\n"
                 "\"Insert File\"=\"/ins.htm\"\r\n"
                 ";\r\n"
                 "\"Masks\"=\"2\"\r\n"
                 "\"Mask0\"=\"*.a\"\r\n"
                 "\"Mask1\"=hex(1):2a,2e,62,00,00\r\n"
                 "\r\n"
                 "; the end\r\n");
    JobSettings loaded = initialContents();
    sw::LoadJobSettings(loaded);
    // 2f,6e,65,77 is "/new", so the data wins over the comment that says "/old". Quoted strings
    // and hex(1) data may be mixed in one file, and the markers missing from it take their
    // defaults.
    EXPECT_EQ(loaded, (JobSettings{"/new", "/ins.htm", "<!--mymenu start-->", "<!--mymenu end-->", {"*.a", "*.b"}}));
}

TEST_F(JobStore, LineEndsAreSavedAsTextAndOnlyKeepKeepsThem)
{
    JobSettings keep{"/site/", "/ins.htm", "<s>", "<e>", {"*.a"}, sw::LineEnds::Keep};
    sw::SaveJobSettings(keep);
    EXPECT_EQ(get("Line Ends"), (RegValue{sw::plat::kRegSz, "keep\0\0"s}));
    JobSettings loaded = initialContents();
    sw::LoadJobSettings(loaded);
    EXPECT_EQ(loaded, keep);

    // Saving over the stored "keep" must replace it. Leaving the default unwritten would let the
    // old choice return at the next load.
    keep.lineEnds = sw::LineEnds::CrLf;
    sw::SaveJobSettings(keep);
    EXPECT_EQ(get("Line Ends"), (RegValue{sw::plat::kRegSz, "crlf\0\0"s}));

    struct Row {
        const char* what;
        std::optional<RegValue> value; // nothing: missing
        sw::LineEnds expected;
    };
    // Only the exact text "keep" selects Keep, whether REG_SZ or REG_EXPAND_SZ. Another case, a
    // trailing blank, unknown text or a wrong type gives CrLf, without an error.
    const Row rows[] = {
        {"missing", std::nullopt, sw::LineEnds::CrLf},
        {"'keep'", RegValue{sw::plat::kRegSz, "keep\0\0"s}, sw::LineEnds::Keep},
        {"'keep' as REG_EXPAND_SZ", RegValue{sw::plat::kRegExpandSz, "keep\0"s}, sw::LineEnds::Keep},
        {"'crlf'", RegValue{sw::plat::kRegSz, "crlf\0\0"s}, sw::LineEnds::CrLf},
        {"'Keep'", RegValue{sw::plat::kRegSz, "Keep\0\0"s}, sw::LineEnds::CrLf},
        {"'keep '", RegValue{sw::plat::kRegSz, "keep \0\0"s}, sw::LineEnds::CrLf},
        {"'lf'", RegValue{sw::plat::kRegSz, "lf\0\0"s}, sw::LineEnds::CrLf},
        {"REG_DWORD 1", RegValue{sw::plat::kRegDword, "\1\0\0\0"s}, sw::LineEnds::CrLf},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reg.clear();
        // The values are written one by one because SaveJobSettings also writes "Line Ends", and
        // the first row needs it to be absent.
        for (const auto& [name, text] : {std::pair{"StartDir", "/site/"}, {"Insert File", "/ins.htm"}, {"Start Marker", "<s>"},
                                         {"End Marker", "<e>"}, {"Masks", "2"}, {"Mask0", "*.a"}, {"Mask1", "*.b"}})
            sw::WriteSetting(kJobSettingsKey, name, text);
        if (row.value)
            put("Line Ends", *row.value);
        JobSettings settings = initialContents();
        EXPECT_EQ(errorOfLoading(settings), "(no error)");
        // An unusable value costs nothing else that was stored.
        EXPECT_EQ(settings, (JobSettings{"/site/", "/ins.htm", "<s>", "<e>", {"*.a", "*.b"}, row.expected}));
    }
}

TEST_F(JobStore, SavingTwoMasksAfterFiveLeavesTheRestForTheCountToHide)
{
    sw::SaveJobSettings({"/", "", "<s>", "<e>", {"m0", "m1", "m2", "m3", "m4"}});
    sw::SaveJobSettings({"/", "", "<s>", "<e>", {"n0", "n1"}});

    EXPECT_EQ(hexBytes(get("Masks")->data), "32 00 00");
    // The second save overwrites Mask0 and Mask1 and deletes nothing, so m2 to m4 stay stored.
    // Only the count of 2 keeps them out of a load.
    const Strings expected = {"n0", "n1", "m2", "m3", "m4"};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(sw::ReadSetting(kJobSettingsKey, "Mask" + std::to_string(i), "(missing)"), expected[i]) << i;

    JobSettings loaded = initialContents();
    sw::LoadJobSettings(loaded);
    EXPECT_EQ(loaded.masks, (Strings{"n0", "n1"}));
}

TEST_F(JobStore, SavingNoMasksStoresZeroAndLoadsTheDefaults)
{
    sw::SaveJobSettings({"/", "", "<s>", "<e>", {}});
    // 30 is the character '0'. Loading treats a count of zero as unusable, so an empty mask list
    // does not survive saving and loading.
    EXPECT_EQ(hexBytes(get("Masks")->data), "30 00 00");
    JobSettings loaded = initialContents();
    sw::LoadJobSettings(loaded);
    EXPECT_EQ(loaded.masks, kDefaultMasks);
}

TEST_F(JobStore, ASaveThatCannotWriteStopsAtTheFirstValue)
{
    reg.block();
    try {
        sw::SaveJobSettings({"/", "", "<s>", "<e>", {"*.a"}});
        FAIL() << "saved into an unusable folder";
    } catch (const sw::AppError& e) {
        // No second line follows the message, since no damaged file was moved aside. StartDir is
        // named because it is the first value written.
        EXPECT_STREQ(e.what(), "Failed to set data for 'StartDir'");
    }
    EXPECT_TRUE(reg.stored().keys.empty()) << "nothing was stored";
}

// Every name under `root` with its inode, modification time and bytes (a
// folder's bytes: none), so that any file moved, created, replaced or
// written shows, and so does a folder whose entries changed.
std::map<std::string, std::string> treeState(const std::string& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> state;
    // Captures `state` by reference, so that the root and the entries below it go into the same
    // map.
    auto note = [&state](const fs::path& path) {
        std::string entry = "modified " + std::to_string(fs::last_write_time(path).time_since_epoch().count());
#ifndef _WIN32
        // Where the registry is a file of ours; elsewhere the test is skipped.
        struct stat st {};
        // lstat describes a symbolic link itself, not its target, so a link that was swapped would
        // show as a new inode.
        if (::lstat(path.string().c_str(), &st) == 0)
            entry += ", inode " + std::to_string(st.st_ino);
#endif
        if (fs::is_regular_file(path))
            entry += ", bytes " + sw::test::readFile(path.string());
        state[path.string()] = entry;
    };
    // The recursive iterator does not yield the folder it starts from, so the root is noted
    // separately.
    note(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        note(entry.path());
    return state;
}

TEST_F(JobStoreFile, TheReadOnlyLoadLeavesTheSettingsFolderAsItWas)
{
    const std::string damaged = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Marbenhollow\\Splicewright]\n\"Masks\"=oops\n";
    const JobSettings defaults{sw::test::kRoot, "", "<!--mymenu start-->", "<!--mymenu end-->", kDefaultMasks};
    const JobSettings saved{"/site/", "/ins.htm", "<s>", "<e>", {"*.a", "*.b"}};

    struct Row {
        const char* what;
        // These lambdas refer to locals of the test and to the fixture. They run in the loop
        // below, while all of those still exist.
        std::function<void()> prepare;
        JobSettings expected;
        bool reportsDamage;
    };
    const Row rows[] = {
        {"no settings folder at all", [] {}, defaults, false},
        {"a folder without the file", [&] { std::filesystem::create_directories(reg.folder()); }, defaults, false},
        {"a good file", [&] { sw::SaveJobSettings(saved); }, saved, false},
        {"a damaged file", [&] { reg.writeRaw(damaged); }, defaults, true},
        {"a damaged file beside an earlier lock",
         [&] {
             // The save comes first so that its lock file is left in the folder. writeRaw then
             // replaces only the contents of the registry file.
             sw::SaveJobSettings(saved);
             reg.writeRaw(damaged);
         },
         defaults, true},
    };
    for (const Row& row : rows) {
        // Takes away the registry's folder and its parent, so each row starts with no settings
        // folder. The layer still points at the same path.
        std::filesystem::remove_all(reg.dir().path() + "/config");
        row.prepare();
        // Taken after prepare(), so that only changes made by the load can differ from it.
        const auto before = treeState(reg.dir().path());

        JobSettings settings = initialContents();
        // Damage is reported through the returned note, not by an exception, and the settings are
        // then filled with the defaults.
        const std::optional<std::string> note = sw::LoadJobSettingsReadOnly(settings);
        EXPECT_EQ(settings, row.expected) << row.what;
        if (row.reportsDamage) {
            // An ASSERT, because the checks below dereference the note.
            ASSERT_TRUE(note.has_value()) << row.what;
            EXPECT_NE(note->find(reg.file()), std::string::npos) << *note;
            EXPECT_NE(note->find("damaged"), std::string::npos) << *note;
        } else {
            EXPECT_EQ(note, std::nullopt) << row.what;
        }
        EXPECT_EQ(treeState(reg.dir().path()), before) << row.what;
    }
    // The same damaged file loaded for the window is moved aside: the check
    // above would have seen it.
    JobSettings settings = initialContents();
    // The last row left its damaged file in place, and this load works on that same file.
    EXPECT_NE(errorOfLoading(settings), "(no error)");
    EXPECT_EQ(reg.damagedFiles().size(), 1u);
}

TEST_F(JobStore, ADamagedRegistryStopsLoadingAtTheFirstValueAndIsKept)
{
    if (!sw::test::kRegistryIsAFile)
        GTEST_SKIP() << "the registry is the system's here: there is no file to damage";
    reg.writeRaw("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Marbenhollow\\Splicewright]\n\"Masks\"=oops\n");
    JobSettings settings = initialContents();
    const std::string error = errorOfLoading(settings);
    const Strings aside = reg.damagedFiles();
    // Must stop the test on failure, since aside[0] is used next.
    ASSERT_EQ(aside.size(), 1u);
    // The bad line belongs to "Masks", yet the error names StartDir: the damage makes the first
    // read fail, whichever value it asks for.
    EXPECT_EQ(error, "Failed to get data for 'StartDir'\nThe damaged settings file was moved to '" + aside[0] + "'");
    EXPECT_EQ(settings.startDir, "initial dir");

    // The next start begins from an empty registry and says nothing more.
    EXPECT_EQ(errorOfLoading(settings), "(no error)");
    // The settings were not reset after the failure, so this also shows that a complete load
    // replaces every field.
    EXPECT_EQ(settings, (JobSettings{sw::test::kRoot, "", "<!--mymenu start-->", "<!--mymenu end-->", kDefaultMasks}));
    EXPECT_EQ(reg.damagedFiles(), aside);
}

} // namespace
