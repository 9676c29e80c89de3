// The input/output error's codes and messages, the error box's period rule,
// and the mapping from the system's error numbers.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "os/oserror.h"
#include "support/testplatform.h"

namespace {

struct CodeMessage {
    int code;
    const char* message;
};

TEST(IoErrorMessage, EveryCodeOfTheTableAndTheFallback)
{
    const CodeMessage rows[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {0, "I/O error 0"},
        {1, "I/O error 1"},
        {6, "I/O error 6"},
        {103, "I/O error 103"},
        {32, "I/O error 32"},
        {-7, "I/O error -7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(sw::ioErrorMessage(row.code), row.message);
        sw::EInOutError error(row.code);
        EXPECT_EQ(error.code(), row.code);
        EXPECT_STREQ(error.what(), row.message);
    }
}

TEST(IoErrorMessage, IsCaughtAsTheApplicationsError)
{
    try {
        throw sw::EInOutError(2);
    } catch (const sw::AppError& e) {
        EXPECT_STREQ(e.what(), "File not found");
        return;
    }
    FAIL() << "EInOutError is not an AppError";
}

TEST(ErrorBoxText, PeriodOnlyAfterBytesThatSortAfterTheDot)
{
    const std::pair<std::string, std::string> rows[] = {
        {"File not found", "File not found."},
        {"I/O error 32", "I/O error 32."},
        {"x.", "x."},
        {"x!", "x!"},
        {"x)", "x)"},
        {"'x'", "'x'"},
        {"\"x\"", "\"x\""},
        {"x ", "x "},
        {"x,", "x,"},
        {"x-", "x-"},
        {"x/", "x/."}, // '/' sorts just after '.'
        {"x:", "x:."},
        {"x?", "x?."},
        {"x]", "x]."},
        {"Grüße", "Grüße."}, // a byte above 127 is not negative here
        {std::string("x\0", 2), std::string("x\0", 2)},
        {"", ""},
    };
    for (const auto& [message, expected] : rows) {
        SCOPED_TRACE(message);
        EXPECT_EQ(sw::errorBoxText(message), expected);
    }
}

TEST(IoErrorCodeFromOs, MapsTheSystemsNumbersToTheWindowsCodes)
{
    // On POSIX errno values map onto the codes; Windows's own numbers are
    // the codes already.
    for (const auto& [os, code] : sw::test::ioCodeRows()) {
        SCOPED_TRACE(os);
        EXPECT_EQ(sw::plat::ioErrorCodeFromOs(os), code);
    }
}

TEST(IoErrorFromOs, CarriesTheCodeAndItsMessage)
{
    const auto& os = sw::test::osErrors();
    const sw::EInOutError noSpace = sw::plat::ioErrorFromOs(os.noSpace);
    EXPECT_EQ(noSpace.code(), sw::test::ioCodeFor(os.noSpace));
    EXPECT_STREQ(noSpace.what(), sw::test::kWindows ? "I/O error 112" : "Disk full");
    EXPECT_STREQ(sw::plat::ioErrorFromOs(os.accessDenied).what(), "File access denied");
    EXPECT_STREQ(sw::plat::ioErrorFromOs(os.fileNotFound).what(), "File not found");

    // Errors outside the mapping keep their number and never take the
    // message of a table code that happens to be the same number: on Linux
    // EIO is 5 and EINTR is 4.
    for (int error : {os.fileTooLarge, os.ioFailure, os.interrupted, os.busy}) {
        if (error == 0)
            continue; // not an error on this system
        SCOPED_TRACE(error);
        const sw::EInOutError e = sw::plat::ioErrorFromOs(error);
        EXPECT_EQ(e.code(), error);
        EXPECT_EQ(e.what(), "I/O error " + std::to_string(error));
    }
}

TEST(OsError, LastErrorAndReason)
{
    const auto& os = sw::test::osErrors();
    sw::test::setLastOsError(os.noSpace);
    EXPECT_EQ(sw::plat::lastOsError(), os.noSpace);
    // Tests run in the C locale, where the reasons are the system's English.
    EXPECT_STREQ(sw::plat::osErrorText(os.noSpace), os.noSpaceReason);
    EXPECT_STREQ(sw::plat::osErrorText(os.fileNotFound), os.fileNotFoundReason);
}

} // namespace
