// The registry layer: the REGEDIT4 text form, the store as every system has
// it, and the file store of POSIX with its locking, safe rewrite, modes and
// damaged-file rule.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "os/registry.h"
#include "os/stopsignals.h"
#include "compat/registry_format.h"
#include "support/registry_testing.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

using namespace std::string_literals;
using sw::plat::RegErrorKind;
using sw::plat::RegistryError;
using sw::plat::RegKey;
using sw::plat::RegValue;
using sw::test::hexBytes;
using sw::test::ScratchRegistry;
namespace regfile = sw::plat::regfile;

namespace {

// Without the hive name: the file's section line puts "HKEY_CURRENT_USER\" in front, so a test
// that compares raw text has to add that prefix itself.
const std::string kKey = "Software\\Marbenhollow\\Splicewright";

// ---------------------------------------------------------------- text form

struct FormRow {
    RegValue value;
    // Holds no final line break. A row whose value gets a comment has two lines here, joined by
    // "\n", and the test adds the break after the last one.
    const char* line; // the value's lines in the file (a comment first), named "V"
};

// The s suffix keeps embedded and trailing NULs, which a plain literal converted to a string would
// lose. A dword is written as a number only when it has exactly four bytes, lowest first: 78 56 34
// 12 becomes 12345678, while three bytes fall back to hex(4). The readable comment needs text
// followed by nothing but NULs, so "abc" without a NUL and "a\0b\0" get none. Type 3 is written as
// plain "hex:", and other types carry their number in hexadecimal.
const FormRow kFormRows[] = {
    {{sw::plat::kRegSz, "abc\0"s}, R"("V"="abc")"},
    {{sw::plat::kRegSz, "a \"q\" \\ b\0"s}, R"("V"="a \"q\" \\ b")"},
    {{sw::plat::kRegSz, "\xc3\xa9t\xc3\xa9\0"s}, "\"V\"=\"\xc3\xa9t\xc3\xa9\""},
    // Anything but printable text plus exactly one NUL keeps its bytes in hex;
    // text followed by NULs gets a comment that shows it, control bytes
    // escaped.
    {{sw::plat::kRegSz, "abc\0\0"s}, "; V = abc\n" R"("V"=hex(1):61,62,63,00,00)"},
    {{sw::plat::kRegSz, "C:\\a \"q\"\0\0"s}, "; V = C:\\a \"q\"\n" R"("V"=hex(1):43,3a,5c,61,20,22,71,22,00,00)"},
    {{sw::plat::kRegSz, "\0\0"s}, "; V =\n" R"("V"=hex(1):00,00)"},
    {{sw::plat::kRegSz, "a\nb\0"s}, "; V = a\\x0ab\n" R"("V"=hex(1):61,0a,62,00)"},
    {{sw::plat::kRegSz, "\t\x7f\xe9\0\0\0"s}, "; V = \\x09\\x7f\xe9\n" R"("V"=hex(1):09,7f,e9,00,00,00)"},
    {{sw::plat::kRegSz, "abc"s}, R"("V"=hex(1):61,62,63)"},
    {{sw::plat::kRegSz, ""s}, R"("V"=hex(1):)"},
    {{sw::plat::kRegSz, "a\0b\0"s}, R"("V"=hex(1):61,00,62,00)"},
    {{sw::plat::kRegDword, "\x2a\0\0\0"s}, R"("V"=dword:0000002a)"},
    {{sw::plat::kRegDword, "\x78\x56\x34\x12"s}, R"("V"=dword:12345678)"},
    {{sw::plat::kRegDword, "\x01\x02\x03"s}, R"("V"=hex(4):01,02,03)"},
    {{sw::plat::kRegBinary, "\x00\xff\x10"s}, R"("V"=hex:00,ff,10)"},
    {{sw::plat::kRegBinary, ""s}, R"("V"=hex:)"},
    {{sw::plat::kRegExpandSz, "%P%\0"s}, R"("V"=hex(2):25,50,25,00)"},
    {{sw::plat::kRegMultiSz, "a\0b\0\0"s}, R"("V"=hex(7):61,00,62,00,00)"},
    {{sw::plat::kRegNone, ""s}, R"("V"=hex(0):)"},
    {{0xffffffffu, "x"s}, R"("V"=hex(ffffffff):78)"},
    {{0x12345u, "\x80"s}, R"("V"=hex(12345):80)"},
};

TEST(RegistryText, EachValueIsWrittenInItsFormAndReadBackExactly)
{
    for (const FormRow& row : kFormRows) {
        regfile::Contents contents;
        contents.findOrAddKey(kKey).setValue("V", row.value);
        const std::string text = regfile::format(contents);
        // Comparing the whole text pins the blank lines as well: of the last two breaks, one ends
        // the value's line and the other is the empty line that closes the section.
        EXPECT_EQ(text, "REGEDIT4\n\n[HKEY_CURRENT_USER\\" + kKey + "]\n" + row.line + "\n\n") << row.line;
        regfile::Contents back = regfile::parse(text);
        ASSERT_NE(back.findKey(kKey), nullptr);
        const regfile::NamedValue* v = back.findKey(kKey)->findValue("V");
        ASSERT_NE(v, nullptr) << row.line;
        EXPECT_EQ(v->value.type, row.value.type) << row.line;
        // Compared as hex so that a failure shows NULs and control bytes, which would be invisible
        // in the raw strings.
        EXPECT_EQ(hexBytes(v->value.data), hexBytes(row.value.data)) << row.line;
    }
}

TEST(RegistryText, KeysValuesAndOrderSurviveARoundTrip)
{
    regfile::Contents contents;
    // The empty path is the root key, written as [HKEY_CURRENT_USER] without a backslash, and the
    // empty value name is the key's default value, written as @.
    contents.findOrAddKey("").setValue("", {sw::plat::kRegSz, "root default\0"s});
    // The "]" inside the path checks that the reader does not end the section name at the first
    // closing bracket. All of this key's values are set before the next key is added, so the test
    // does not rely on the reference staying valid while keys are added.
    regfile::Key& a = contents.findOrAddKey("Software\\A]b");
    a.setValue("z", {sw::plat::kRegBinary, "\x01"s});
    a.setValue("a \"quoted\" \\ name", {sw::plat::kRegSz, "t\0"s});
    a.setValue("tab\there", {3, "\t"s});
    a.setValue("", {sw::plat::kRegSz, "x\0\0"s});
    a.setValue("tab\tname", {sw::plat::kRegSz, "y\0\0"s});
    // A key without values has nothing but its section line to show that it exists, and it has to
    // come back too.
    contents.findOrAddKey("Software\\Empty");
    const std::string text = regfile::format(contents);
    EXPECT_EQ(regfile::parse(text), contents) << text;
    // Comments name the value as a person would look for it.
    EXPECT_NE(text.find("\n; @ = x\n@=hex(1):78,00,00\n"), std::string::npos) << text;
    // The comment shows the tab in the name as \x09, but the value's own line holds the raw tab,
    // because that line is what gets read back.
    EXPECT_NE(text.find("\n; tab\\x09name = y\n\"tab\tname\"=hex(1):79,00,00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n@=\"root default\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[HKEY_CURRENT_USER]\n"), std::string::npos) << text;
}

TEST(RegistryText, ReadsWhatAnExportMayHold)
{
    // Gathers variations that the writer does not produce itself: CR LF line ends, a byte list
    // continued after a backslash, upper case in digits and in DWORD, binary data spelled hex(3),
    // and a second section that names the same key in other case.
    const std::string text = "REGEDIT4\r\n"
                             "\r\n"
                             "; a comment\r\n"
                             "[HKEY_CURRENT_USER\\Software\\X]\r\n"
                             "\"Long\"=hex(7):61,00,62,\\\r\n"
                             "  00,00\r\n"
                             "\"Bin\"=hex(3):0A,Ff\r\n"
                             "\"Dw\"=DWORD:0000002A\r\n"
                             "@=\"d\"\r\n"
                             "\r\n"
                             "[hkey_current_user\\software\\x]\r\n"
                             "\"bin\"=hex:01\r\n";
    regfile::Contents c = regfile::parse(text);
    ASSERT_EQ(c.keys.size(), 1u); // both sections are the same key
    const regfile::Key& k = c.keys[0];
    EXPECT_EQ(k.path, "Software\\X");
    // Five value lines make four values, because "bin" in the second section replaces "Bin" from
    // the first.
    ASSERT_EQ(k.values.size(), 4u);
    EXPECT_EQ(k.values[0], (regfile::NamedValue{"Long", {7, "a\0b\0\0"s}}));
    // A repeated name keeps its first spelling and its last value.
    EXPECT_EQ(k.values[1], (regfile::NamedValue{"Bin", {3, "\x01"s}}));
    // The number is stored lowest byte first, so 0000002A becomes the bytes 2a 00 00 00.
    EXPECT_EQ(k.values[2], (regfile::NamedValue{"Dw", {4, "\x2a\0\0\0"s}}));
    EXPECT_EQ(k.values[3], (regfile::NamedValue{"", {1, "d\0"s}}));
}

TEST(RegistryText, RejectsWhatItCannotReadExactly)
{
    // Apart from the empty text and the foreign headers, each entry starts with a good header and
    // goes wrong in one place. The deletion forms, [-key] and "V"=-, are refused as well, since
    // they are instructions and not contents. The limits are tight: nine digits are too many for a
    // dword or a type, 123 leaves half a byte, and a comma must be followed by another byte, even
    // across a continued line.
    const char* bad[] = {
        "",
        "REGEDIT5\n",
        "Windows Registry Editor Version 5.00\n",
        "REGEDIT4\n\"V\"=\"value before any key\"\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n",
        "REGEDIT4\n[-HKEY_CURRENT_USER\\Software]\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\\\Double]\n",
        "REGEDIT4\n[HKEY_CURRENT_USERSoftware]\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=\"unterminated\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=\"bad \\n escape\"\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=\"text\" after\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=-\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=dword:123456789\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=dword:\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=hex:1g\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=hex:123\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=hex:01,\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=hex:01,\\\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=hex(x):01\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=hex(123456789):01\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\" = \"blank before =\"\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\nV=\"unquoted name\"\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=str:\"unknown kind\"\n",
    };
    for (const char* text : bad)
        EXPECT_THROW(regfile::parse(text), regfile::FormatError) << text;
}

TEST(RegistryText, KeyPathsThatAKeyCanHave)
{
    EXPECT_TRUE(regfile::isValidKeyPath(""));
    EXPECT_TRUE(regfile::isValidKeyPath("Software\\Marbenhollow\\Splicewright"));
    EXPECT_TRUE(regfile::isValidKeyPath("a b]\\c.d"));
    // The limit is on the length of one name: 255 characters pass and 256 do not. There is no
    // backslash in the string, so all of it counts as a single name.
    EXPECT_TRUE(regfile::isValidKeyPath(std::string(255, 'k')));
    EXPECT_FALSE(regfile::isValidKeyPath(std::string(256, 'k')));
    EXPECT_FALSE(regfile::isValidKeyPath("\\Leading"));
    EXPECT_FALSE(regfile::isValidKeyPath("Trailing\\"));
    EXPECT_FALSE(regfile::isValidKeyPath("Double\\\\Backslash"));
    // A section is one line in the text form, so a line break in a path could not be written and
    // read back.
    EXPECT_FALSE(regfile::isValidKeyPath("Line\nBreak"));
}

// ---------------------------------------------------------------- the store

class RegistryStore : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each test gets its own scratch
    // registry and sees no values from another.
    ScratchRegistry reg;
};

// The store where it is a file of our own: what the system's registry does
// for itself on Windows (keeping other programs' values, locking, surviving
// damage) is ours to do and to test here.
class RegistryFileStore : public RegistryStore {
protected:
    // A skip in SetUp keeps the test body from running, so the tests on this fixture can use
    // files, modes and child processes without checking the platform themselves.
    void SetUp() override
    {
        if (!sw::test::kRegistryIsAFile)
            GTEST_SKIP() << "the registry is the system's here, not a file of ours";
    }
};

TEST_F(RegistryFileStore, OpeningCreatesTheKeyTheFileAndTheFolderWithPrivateModes)
{
    // Neither folder exists yet, so opening the key has to create both levels as well as the file.
    reg.redirect(reg.dir().path() + "/a/b/registry.reg");
    RegKey key = RegKey::openOrCreate(kKey);
    EXPECT_FALSE(key.queryValue("StartDir").has_value());
    // Opening alone already writes the file. No value has been set at this point, so the section
    // is empty.
    EXPECT_EQ(sw::test::readFile(reg.file()), "REGEDIT4\n\n[HKEY_CURRENT_USER\\" + kKey + "]\n\n");

    EXPECT_EQ(sw::test::permissionsOf(reg.file()), 0600u);
    for (const char* folder : {"/a", "/a/b"})
        EXPECT_EQ(sw::test::permissionsOf(reg.dir().path() + folder), 0700u) << folder;
}

TEST_F(RegistryStore, KeepsTypeAndExactBytesAndComparesNamesWithoutCase)
{
    RegKey key = RegKey::openOrCreate(kKey);
    key.setValue("StartDir", sw::plat::kRegSz, "/site/\0\0"s);
    // The type is none of the named ones, and the bytes include a NUL, line breaks and a quote,
    // which a store that treats data as text would change or cut short.
    key.setValue("Blob", 0x99, "\0\xff\n\r\""s);

    RegKey other = RegKey::openOrCreate("SOFTWARE\\marbenhollow\\SPLICEWRIGHT");
    EXPECT_EQ(other.path(), kKey); // the spelling it was created with
    EXPECT_EQ(other.queryValue("STARTDIR"), (RegValue{sw::plat::kRegSz, "/site/\0\0"s}));
    EXPECT_EQ(other.queryValue("blob"), (RegValue{0x99, "\0\xff\n\r\""s}));

    other.setValue("startdir", sw::plat::kRegDword, "\1\0\0\0"s);
    // As stored, read without the layer: the file, or the system's registry.
    regfile::Contents c = reg.stored();
    // One key means that opening it in other case found the existing one instead of adding a
    // second.
    ASSERT_EQ(c.keys.size(), 1u);
    EXPECT_EQ(c.keys[0].path, kKey);
    ASSERT_EQ(c.keys[0].values.size(), 2u);
    const regfile::NamedValue* startDir = c.keys[0].findValue("startdir");
    ASSERT_NE(startDir, nullptr);
    // The new type and data replace the old ones, but the name keeps the spelling it was first
    // stored with: "StartDir", not "startdir".
    EXPECT_EQ(*startDir, (regfile::NamedValue{"StartDir", {sw::plat::kRegDword, "\1\0\0\0"s}}));
}

TEST_F(RegistryStore, InvalidKeyPathsAndValueNamesAreRefused)
{
    // In order: a leading backslash, an empty name in the middle, a trailing backslash, and a name
    // one character over the limit of 255.
    for (const std::string& path : {"\\Software"s, "Software\\\\X"s, "Software\\"s, std::string(256, 'k')}) {
        try {
            RegKey::openOrCreate(path);
            // Not a fatal failure, so the remaining paths are still tried. The try block is there
            // because the test needs the kind of the error, which EXPECT_THROW does not give.
            ADD_FAILURE() << "opened " << path;
        } catch (const RegistryError& e) {
            EXPECT_EQ(e.kind(), RegErrorKind::invalidKey) << path;
        }
    }
    RegKey key = RegKey::openOrCreate(kKey);
    try {
        // A value's name stands on one line of the text form, so a name with a line break has to
        // be refused before it gets there.
        key.setValue("two\nlines", sw::plat::kRegSz, "x\0"s);
        ADD_FAILURE() << "stored a name with a line break";
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.kind(), RegErrorKind::invalidValue);
    }
}

TEST_F(RegistryFileStore, ValuesOfOtherTypesAndKeysSurviveOurWrites)
{
    // Holds shapes that a rewrite could easily normalise or drop: a type with all bits set, a
    // dword of three bytes, text without its NUL, an empty value without a type, and a list that
    // runs over two lines. The key we write to comes second and already has a value of its own.
    const std::string foreign = "REGEDIT4\n"
                                "\n"
                                "[HKEY_CURRENT_USER\\Software\\Other]\n"
                                "\"Bin\"=hex:00,ff,10\n"
                                "\"Multi\"=hex(7):61,00,62,00,00,00\n"
                                "\"Expand\"=hex(2):25,50,41,54,48,25,00\n"
                                "\"Odd\"=hex(ffffffff):de,ad\n"
                                "\"Empty\"=hex(0):\n"
                                "\"Long\"=hex(12345678):00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,\\\n"
                                "  12,13\n"
                                "\"Short dword\"=hex(4):01,02,03\n"
                                "\"No NUL\"=hex(1):61,62\n"
                                "\"Quoted\"=\"a \\\"b\\\" \\\\ c\"\n"
                                "\"Dw\"=dword:0000002a\n"
                                "\n"
                                "[HKEY_CURRENT_USER\\" + kKey + "]\n"
                                "\"Keep\"=hex(1):0a,0d,00,ff,00\n";
    reg.writeRaw(foreign);
    const regfile::Contents before = regfile::parse(foreign);

    RegKey key = RegKey::openOrCreate(kKey);
    key.setValue("StartDir", sw::plat::kRegSz, "/\0\0"s);
    RegKey::openOrCreate("Software\\New").setValue("N", sw::plat::kRegSz, "n\0\0"s);

    const regfile::Contents after = regfile::parse(sw::test::readFile(reg.file()));
    // The two keys from the file plus Software\New. The foreign key is still first, so the writes
    // did not disturb the order.
    ASSERT_EQ(after.keys.size(), 3u);
    EXPECT_EQ(after.keys[0], before.keys[0]);
    // "Keep" from the file, still in first place, and the StartDir added after it.
    ASSERT_EQ(after.keys[1].values.size(), 2u);
    EXPECT_EQ(after.keys[1].values[0], before.keys[1].values[0]);

    // And through the layer's own reading, value by value.
    RegKey other = RegKey::openOrCreate("Software\\Other");
    for (const regfile::NamedValue& v : before.keys[0].values)
        EXPECT_EQ(other.queryValue(v.name), v.value) << v.name;
    // 18 bytes on the first line, 00 to 11, and two on the continued line. The loop above has
    // already compared the value, so it is known to exist here.
    EXPECT_EQ(other.queryValue("Long")->data.size(), 20u);
}

TEST_F(RegistryFileStore, AFileWrittenByOneProcessIsReadByAnother)
{
    // The write happens in another process, so the parent can learn the value only from the file.
    // What the function returns comes back as the child's status.
    const auto writer = sw::test::runInChild([] {
        RegKey::openOrCreate(kKey).setValue("Insert File", sw::plat::kRegSz, "/ins.htm\0\0"s);
        return 0;
    });
    ASSERT_EQ(writer, 0);
    EXPECT_EQ(RegKey::openOrCreate(kKey).queryValue("Insert File"), (RegValue{sw::plat::kRegSz, "/ins.htm\0\0"s}));

    RegKey::openOrCreate(kKey).setValue("Back", sw::plat::kRegDword, "\7\0\0\0"s);
    const auto reader = sw::test::runInChild([] {
        // A missing value compares unequal to any RegValue, so both "not found" and "wrong bytes"
        // end in status 1.
        return RegKey::openOrCreate(kKey).queryValue("Back") == RegValue{sw::plat::kRegDword, "\7\0\0\0"s} ? 0 : 1;
    });
    EXPECT_EQ(reader, 0);
}

// "W<writer>-<index>", built by appending: GCC 12 warns falsely about
// "W" + std::to_string(...) when optimising.
std::string writerValueName(int writer, int index)
{
    std::string name = "W";
    name += std::to_string(writer);
    name += '-';
    name += std::to_string(index);
    return name;
}

TEST_F(RegistryFileStore, ProcessesWritingAtTheSameTimeLoseNothing)
{
    constexpr int kWriters = 3;
    constexpr int kValuesEach = 40;
    // All writers change the same key in the same file. If a change read the file, and another
    // process wrote before the first one saved, the values written in between would vanish. The
    // key is opened again for each value, so opening competes with writing as well.
    const auto statuses = sw::test::runInChildrenTogether(kWriters, [&](int w) {
        for (int i = 0; i < kValuesEach; ++i) {
            const std::string name = writerValueName(w, i);
            RegKey::openOrCreate(kKey).setValue(name, sw::plat::kRegSz, name + '\0' + '\0');
        }
        return 0;
    });
    ASSERT_TRUE(statuses.has_value());
    EXPECT_EQ(*statuses, std::vector<int>(kWriters, 0));

    RegKey key = RegKey::openOrCreate(kKey);
    int found = 0;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValuesEach; ++i) {
            const std::string name = writerValueName(w, i);
            auto v = key.queryValue(name);
            if (v && v->data == name + '\0' + '\0')
                ++found;
        }
    }
    // 3 writers with 40 values each make 120, and one lost update is enough to fail this. A value
    // counts only if its bytes are right, not just its name.
    EXPECT_EQ(found, kWriters * kValuesEach);
    // The lock file stays after use, but no temporary file from any of the 120 writes may be left
    // behind.
    EXPECT_EQ(reg.folderEntries(), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST_F(RegistryFileStore, ADamagedFileIsMovedAsideReportedAndTheNextCallStartsEmpty)
{
    // The header and the section are good, and just the digits zz cannot be read: one bad value
    // makes the whole file count as damaged.
    const std::string damaged = "REGEDIT4\n[HKEY_CURRENT_USER\\S]\n\"V\"=hex:zz\n";
    reg.writeRaw(damaged);
    try {
        RegKey::openOrCreate(kKey);
        FAIL() << "a damaged file was read";
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.kind(), RegErrorKind::damaged);
        EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
    }
    // Expected in name order: ".damaged-" comes before ".lock".
    std::vector<std::string> entries = reg.folderEntries();
    ASSERT_EQ(entries.size(), 2u); // no registry.reg any more
    EXPECT_TRUE(std::regex_match(entries[0], std::regex(R"(registry\.reg\.damaged-\d{8}T\d{6})"))) << entries[0];
    EXPECT_EQ(entries[1], "registry.reg.lock");
    // The file is moved, not rewritten, so a person can still recover values from it by hand.
    EXPECT_EQ(sw::test::readFile(reg.folder() + "/" + entries[0]), damaged);

    RegKey key = RegKey::openOrCreate(kKey);
    EXPECT_FALSE(key.queryValue("V").has_value());
    // Only the key just opened is there. Nothing from the damaged file was carried over, not even
    // its section S, which could be read.
    EXPECT_EQ(regfile::parse(sw::test::readFile(reg.file())).keys.size(), 1u);
}

TEST_F(RegistryFileStore, AReadOnlyKeyReportsADamagedFileAndLeavesItWhereItIs)
{
    RegKey::openOrCreate(kKey).setValue("V", sw::plat::kRegSz, "v\0"s);
    std::optional<RegKey> key = RegKey::openExisting(kKey, sw::plat::RegAccess::readOnly);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->queryValue("V"), (RegValue{sw::plat::kRegSz, "v\0"s}));
    EXPECT_THROW(key->setValue("V", sw::plat::kRegSz, "w\0"s), RegistryError);

    // The writable open above left this lock file behind. Without removing it, the check at the
    // end could not tell whether the read-only calls create one.
    std::filesystem::remove(reg.file() + ".lock");
    reg.writeRaw("damaged");
    // The first call opens the key on the damaged file. The second uses the key opened while the
    // file was still good, so an open key must notice the damage when it reads.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                RegKey::openExisting(kKey, sw::plat::RegAccess::readOnly);
            else
                key->queryValue("V");
            ADD_FAILURE() << "a damaged file was read, call " << call;
        } catch (const RegistryError& e) {
            EXPECT_EQ(e.kind(), RegErrorKind::damaged);
            // Empty because a read-only key moves nothing. The message then has to name the file
            // where it still lies.
            EXPECT_EQ(e.movedAside(), "");
            EXPECT_NE(std::string(e.what()).find(reg.file()), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(reg.folderEntries(), std::vector<std::string>{"registry.reg"}) << "no lock, nothing moved";
    EXPECT_EQ(sw::test::readFile(reg.file()), "damaged");
}

TEST_F(RegistryFileStore, EveryDamagedFileIsKeptEvenWithinOneSecond)
{
    for (const char* garbage : {"first", "second", "third"}) {
        // Opens the root key, which creates a good file again after the previous round moved the
        // bad one away. The damage is done after that, so it is setValue that finds it.
        RegKey key = RegKey::openOrCreate("");
        reg.writeRaw(garbage);
        EXPECT_THROW(key.setValue("x", sw::plat::kRegSz, "x\0"s), RegistryError);
        EXPECT_FALSE(sw::test::fileExists(reg.file()));
    }
    // The rounds normally finish within the same second, so a name made of the time alone would
    // repeat and a later file could replace an earlier one. The contents show that all three
    // survived, whatever their names became.
    std::vector<std::string> kept;
    for (const std::string& name : reg.folderEntries()) {
        if (name.find(".damaged-") != std::string::npos)
            kept.push_back(sw::test::readFile(reg.folder() + "/" + name));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(RegistryFileStore, AQueryOnADamagedFileFailsToo)
{
    RegKey key = RegKey::openOrCreate(kKey);
    reg.writeRaw("not a registry");
    EXPECT_THROW(key.queryValue("V"), RegistryError);
    EXPECT_FALSE(sw::test::fileExists(reg.file()));
    // The failed query moved the file away, so the same key object now finds nothing stored and
    // reports a missing value instead of throwing again.
    EXPECT_FALSE(key.queryValue("V").has_value());
}

TEST_F(RegistryFileStore, AnUnusableFolderFailsAndLeavesNoFile)
{
    // A regular file in place of a folder makes creating anything below it fail for every user,
    // root included, which a folder without write permission would not do.
    sw::test::writeFile(reg.dir().file("blocker"), "a file where the folder should be");
    reg.redirect(reg.dir().file("blocker/splicewright/registry.reg"));
    try {
        RegKey::openOrCreate(kKey);
        FAIL() << "opened a key in an unusable folder";
    } catch (const RegistryError& e) {
        // The kind has to tell a place that cannot be used from a file that cannot be read, since
        // a damaged file is moved aside and here there is nothing to move.
        EXPECT_EQ(e.kind(), RegErrorKind::storage);
    }
    EXPECT_EQ(sw::test::readFile(reg.dir().file("blocker")), "a file where the folder should be");
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(reg.dir().path()))
        top.push_back(entry.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"blocker"});
}

TEST_F(RegistryFileStore, AWriteThatFailsHalfwayLeavesTheFileAsItWas)
{
    RegKey::openOrCreate(kKey).setValue("StartDir", sw::plat::kRegSz, "/keep/\0\0"s);
    const std::string before = sw::test::readFile(reg.file());

    // A file size limit makes the temporary file's write fail part way.
    const auto child = sw::test::runWithFileSizeLimit(before.size() + 16, [&] {
        try {
            RegKey::openOrCreate(kKey).setValue("Big", sw::plat::kRegBinary, std::string(4096, 'x'));
        } catch (const RegistryError& e) {
            // Separate codes tell the outcomes apart: 0 for the expected storage error, 4 for an
            // error of another kind, and 5 below if the write succeeded.
            return e.kind() == RegErrorKind::storage ? 0 : 4;
        }
        return 5;
    });
    ASSERT_EQ(child, 0);
    EXPECT_EQ(sw::test::readFile(reg.file()), before);
    // The unfinished temporary file has to be removed when the write fails.
    EXPECT_EQ(reg.folderEntries(), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

#ifndef _WIN32
// A change waits while another program holds the registry's lock, but not
// past a stop request: the window closing on SIGTERM must not hang there.
TEST_F(RegistryFileStore, AWaitForTheLockEndsOnAStopRequest)
{
    RegKey::openOrCreate(kKey).setValue("Before", sw::plat::kRegSz, "a\0"s);
    const std::string before = sw::test::readFile(reg.file());
    const std::string lockPath = reg.file() + ".lock";
    // Done in a child process so that SIGTERM reaches neither the test program nor its other
    // tests.
    const auto status = sw::test::runInChild([&] {
        // Another open of the lock file holds it, as another program would.
        const int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // An flock belongs to the open file, not to the process, so the registry's own open of the
        // lock file conflicts with this one although both are in the same process. Status 3 means
        // that the setup failed, not the wait.
        if (held < 0 || ::flock(held, LOCK_EX) != 0)
            return 3;
        std::atomic<bool> stop{false};
        // Must exist before the thread sends SIGTERM, whose default action would end the child. It
        // is declared after the flag it is given, so it is also destroyed before it.
        sw::plat::StopSignals signals(stop);
        std::thread later([] {
            // Time for the main thread to reach the wait, so that the signal interrupts a wait
            // already under way.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(::getpid(), SIGTERM);
        });
        int result = 1;
        try {
            RegKey::openOrCreate(kKey).setValue("During", sw::plat::kRegSz, "b\0"s);
        } catch (const sw::plat::RegistryError&) {
            result = 0; // the wait ended, and nothing was written
        }
        // Reached whether or not the write threw, because destroying a thread that has not been
        // joined would terminate the child.
        later.join();
        return result;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sw::test::readFile(reg.file()), before);
}
#endif

TEST(RegistryLocation, FollowsTheConfigurationHomeOrTheHomeFolder)
{
    if (!sw::test::kRegistryIsAFile)
        GTEST_SKIP() << "the registry is the system's here, not a file in the home folder";
    // Puts a variable back when the test ends, also after an early return. A variable that was not
    // set is kept as an empty optional, so it is unset again instead of being set to an empty
    // text.
    struct Saved {
        std::string name;
        std::optional<std::string> value;
        explicit Saved(const char* n) : name(n)
        {
            if (const char* v = std::getenv(n))
                value = v;
        }
        ~Saved() { sw::test::setEnvironment(name, value); }
    } xdg("XDG_CONFIG_HOME"), home("HOME");

    // An empty path removes any file set before. While one is set it wins over both variables, as
    // the last check shows.
    sw::plat::setRegistryFile({});
    sw::test::setEnvironment("HOME", "/home/someone");
    sw::test::setEnvironment("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(sw::plat::registryFile(), "/cfg/splicewright/registry.reg");
    // A relative path would depend on the current folder, so it is treated as if the variable were
    // not set and .config in the home folder is used.
    sw::test::setEnvironment("XDG_CONFIG_HOME", "relative/is/ignored");
    EXPECT_EQ(sw::plat::registryFile(), "/home/someone/.config/splicewright/registry.reg");
    sw::test::setEnvironment("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(sw::plat::registryFile(), "/home/someone/.config/splicewright/registry.reg");
    sw::plat::setRegistryFile("/elsewhere/r.reg");
    EXPECT_EQ(sw::plat::registryFile(), "/elsewhere/r.reg");
    // The chosen file is state of the whole process and would otherwise still apply to code that
    // runs after this test.
    sw::plat::setRegistryFile({});
}

} // namespace
