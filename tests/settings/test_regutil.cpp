// ReadSetting and WriteSetting: the four cases of reading in their order, the
// stored bytes of writing, and the messages of every failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "os/registry.h"
#include "compat/registry_format.h"
#include "support/registry_testing.h"
#include "settings/regutil.h"
#include "support/testplatform.h"

using namespace std::string_literals;
using sw::plat::RegValue;
using sw::test::hexBytes;

namespace {

const std::string kKey = "Software\\Test\\RegUtil";

struct ReadRow {
    const char* what;
    std::optional<RegValue> stored; // as the value "V" holds it; nothing: missing
    std::string expected;           // the text, or the error's message
    bool fails = false;
};

const ReadRow kReadRows[] = {
    {"missing gives the default", std::nullopt, "the default"},
    {"REG_SZ as we write it", RegValue{sw::plat::kRegSz, "abc\0\0"s}, "abc"},
    {"REG_SZ with one NUL", RegValue{sw::plat::kRegSz, "abc\0"s}, "abc"},
    {"REG_SZ without a NUL", RegValue{sw::plat::kRegSz, "abc"s}, "abc"},
    {"REG_SZ cut at the first NUL", RegValue{sw::plat::kRegSz, "ab\0cd\0"s}, "ab"},
    {"REG_SZ of one NUL", RegValue{sw::plat::kRegSz, "\0"s}, ""},
    {"REG_SZ with bytes above 127", RegValue{sw::plat::kRegSz, "\xe9t\xe9\0"s}, "\xe9t\xe9"},
    {"REG_EXPAND_SZ is not expanded", RegValue{sw::plat::kRegExpandSz, "%HOME%\\x\0"s}, "%HOME%\\x"},
    {"no data, REG_SZ", RegValue{sw::plat::kRegSz, ""s}, ""},
    {"no data, REG_DWORD", RegValue{sw::plat::kRegDword, ""s}, ""},
    {"no data, REG_BINARY", RegValue{sw::plat::kRegBinary, ""s}, ""},
    {"no data, odd type", RegValue{0xdeadbeefu, ""s}, ""},
    {"REG_DWORD", RegValue{sw::plat::kRegDword, "\2\0\0\0"s}, "Invalid data type for 'V'", true},
    {"REG_BINARY", RegValue{sw::plat::kRegBinary, "abc\0"s}, "Invalid data type for 'V'", true},
    {"REG_MULTI_SZ", RegValue{sw::plat::kRegMultiSz, "a\0\0"s}, "Invalid data type for 'V'", true},
    {"REG_NONE with data", RegValue{sw::plat::kRegNone, "a\0"s}, "Invalid data type for 'V'", true},
};

class RegUtil : public ::testing::Test {
protected:
    sw::test::ScratchRegistry reg;

    // Calls f and returns the AppError's message, or "(no error)".
    template <class F>
    static std::string errorOf(F f)
    {
        try {
            f();
        } catch (const sw::AppError& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(RegUtil, ReadingGoesThroughTheFourCasesInOrder)
{
    for (const ReadRow& row : kReadRows) {
        reg.clear(); // a fresh registry per row
        if (row.stored)
            reg.put(kKey, "V", row.stored->type, row.stored->data);
        if (row.fails) {
            EXPECT_EQ(errorOf([] { sw::ReadSetting(kKey, "V", "the default"); }), row.expected) << row.what;
        } else {
            EXPECT_EQ(sw::ReadSetting(kKey, "V", "the default"), row.expected) << row.what;
        }
    }
}

TEST_F(RegUtil, ReadingCreatesNothing)
{
    // No registry at all: no key, and where it is a file no folder either.
    EXPECT_EQ(sw::ReadSetting(kKey, "V", "d"), "d");
    EXPECT_TRUE(reg.stored().keys.empty());
    if (sw::test::kRegistryIsAFile) {
        EXPECT_FALSE(std::filesystem::exists(reg.folder())) << "nor a lock file beside it";
    }

    // A registry without the key: the key is not added.
    sw::WriteSetting("Software\\Test\\Other", "W", "w");
    const sw::plat::regfile::Contents before = reg.stored();
    EXPECT_EQ(sw::ReadSetting(kKey, "V", "d"), "d");
    EXPECT_EQ(reg.stored(), before);
    EXPECT_EQ(before.findKey(kKey), nullptr);
}

TEST_F(RegUtil, WritingStoresTheTextTwoNulsAsREG_SZ)
{
    const struct {
        std::string text;
        std::string bytes;
    } rows[] = {
        {"abc", "61 62 63 00 00"},
        {"", "00 00"},
        {"3", "33 00 00"},
        {"C:\\site\\", "43 3a 5c 73 69 74 65 5c 00 00"},
    };
    for (const auto& row : rows) {
        sw::WriteSetting(kKey, "V", row.text);
        auto stored = reg.get(kKey, "V");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, sw::plat::kRegSz) << row.text;
        EXPECT_EQ(hexBytes(stored->data), row.bytes) << row.text;
        EXPECT_EQ(sw::ReadSetting(kKey, "V", "d"), row.text);
        // The same bytes where they are kept (the file, or the system's
        // registry), read without the layer.
        const sw::plat::regfile::Contents kept = reg.stored();
        const sw::plat::regfile::Key* key = kept.findKey(kKey);
        ASSERT_NE(key, nullptr);
        ASSERT_NE(key->findValue("V"), nullptr);
        EXPECT_EQ(key->findValue("V")->value, (RegValue{sw::plat::kRegSz, stored->data})) << row.text;
    }
}

TEST_F(RegUtil, ADamagedRegistryFailsTheCallThatFindsItAndTheNextStartsEmpty)
{
    if (!sw::test::kRegistryIsAFile)
        GTEST_SKIP() << "the registry is the system's here: there is no file to damage";
    // The message names where the file went, after the fixed text.
    reg.writeRaw("garbage");
    const std::string readError = errorOf([] { sw::ReadSetting(kKey, "StartDir", "/"); });
    std::vector<std::string> aside = reg.damagedFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readError, "Failed to get data for 'StartDir'\nThe damaged settings file was moved to '" + aside[0] + "'");
    EXPECT_EQ(sw::test::readFile(aside[0]), "garbage");
    EXPECT_EQ(sw::ReadSetting(kKey, "StartDir", "/"), "/");

    reg.writeRaw("REGEDIT4\n\"no key\"=\"x\"\n");
    const std::string writeError = errorOf([] { sw::WriteSetting(kKey, "Insert File", "x"); });
    const std::vector<std::string> first = aside;
    aside = reg.damagedFiles();
    ASSERT_EQ(aside.size(), 2u);
    const std::string second = aside[0] == first[0] ? aside[1] : aside[0];
    EXPECT_EQ(writeError, "Failed to set data for 'Insert File'\nThe damaged settings file was moved to '" + second + "'");
    EXPECT_EQ(sw::test::readFile(second), "REGEDIT4\n\"no key\"=\"x\"\n");
    sw::WriteSetting(kKey, "Insert File", "x");
    EXPECT_EQ(sw::ReadSetting(kKey, "Insert File", ""), "x");
}

TEST_F(RegUtil, AnUnusableFolderGivesTheMessagesAndNoFile)
{
    reg.block();
    EXPECT_EQ(errorOf([] { sw::WriteSetting(kKey, "Masks", "2"); }), "Failed to set data for 'Masks'");
    // A read creates nothing, so it fails only where the registry cannot be
    // read: a file whose folder is blocked by a file can't; the system's
    // registry, where the key merely could not be created, reads as empty.
    if (sw::test::kRegistryIsAFile) {
        EXPECT_EQ(errorOf([] { sw::ReadSetting(kKey, "Masks", "-1"); }), "Failed to get data for 'Masks'");
    } else {
        EXPECT_EQ(sw::ReadSetting(kKey, "Masks", "-1"), "-1");
    }
    EXPECT_TRUE(reg.stored().keys.empty()) << "nothing was stored";
}

TEST_F(RegUtil, AKeyPathThatCanNeverExistFailsToCreateTheKey)
{
    for (const std::string& path : {"\\Software"s, "Software\\\\X"s, "Software\\"s}) {
        EXPECT_EQ(errorOf([&] { sw::ReadSetting(path, "V", "d"); }), "Failed to create key ") << path;
        EXPECT_EQ(errorOf([&] { sw::WriteSetting(path, "V", "t"); }), "Failed to create key ") << path;
    }
    EXPECT_TRUE(reg.stored().keys.empty()) << "no key was created";
}

TEST_F(RegUtil, ValueNamesCompareWithoutCase)
{
    sw::WriteSetting(kKey, "Start Marker", "<a>");
    EXPECT_EQ(sw::ReadSetting("SOFTWARE\\test\\regutil", "start marker", "d"), "<a>");
    sw::WriteSetting(kKey, "START MARKER", "<b>");
    auto contents = reg.stored();
    ASSERT_EQ(contents.keys.size(), 1u);
    ASSERT_EQ(contents.keys[0].values.size(), 1u);
    EXPECT_EQ(contents.keys[0].values[0].name, "Start Marker");
    EXPECT_EQ(sw::ReadSetting(kKey, "Start Marker", "d"), "<b>");
}

} // namespace
