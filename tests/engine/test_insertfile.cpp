// The insert file read whole: every byte as it is, and every failure to open
// or read it an input/output error with the code of the system's error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/errors.h"
#include "engine/insertfile.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

namespace {

using namespace std::string_literals;
using sw::test::LockHolder;
using sw::test::TempDir;

const sw::test::OsErrors& os = sw::test::osErrors();

constexpr std::size_t kLimit = 64 << 20;

TEST(InsertFile, ReadsEveryByte)
{
    TempDir dir;
    const std::string bytes = sw::test::largerThanAReadChunk("new\r\n\0\x1A\xff"s);
    dir.write("menu.inc", bytes);
    EXPECT_EQ(sw::plat::readInsertFile(dir.file("menu.inc"), kLimit), bytes);
}

TEST(InsertFile, EveryFailureIsAnInputOutputError)
{
    TempDir dir;
    dir.write("menu.inc", "x");
    dir.write("locked.inc", "x");
    dir.mkdir("folder");
    LockHolder writer(dir.file("locked.inc"), /*exclusive=*/true);

    // The code follows the system's error number: on POSIX a missing folder
    // is "File not found" and a file held elsewhere "File access denied",
    // while Windows has codes of its own for both.
    const struct {
        std::string path;
        int osError;
    } rows[] = {
        {dir.file("missing.inc"), os.fileNotFound},
        {"", os.fileNotFound},
        {dir.file("no/such/menu.inc"), os.folderNotFound},
        {dir.file("menu.inc/x"), os.notAFolder},
        {dir.file(std::string(300, 'n')), os.nameTooLong},
        {dir.file("folder"), os.isAFolder},
        {dir.file("locked.inc"), os.heldElsewhere},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const int code = sw::test::ioCodeFor(row.osError);
        try {
            sw::plat::readInsertFile(row.path, kLimit);
            ADD_FAILURE() << "no error";
        } catch (const sw::EInOutError& e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(e.what(), sw::ioErrorMessage(code));
        }
    }
}

#ifndef _WIN32

// A FIFO is read to its end once a writer came; until then the read waits,
// and a stop ends that wait whether or not the writer ever comes.
TEST(InsertFile, AFifoWaitsForItsWriterUntilTheRunStops)
{
    TempDir dir;
    const std::string fifo = dir.file("menu.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // What a writer does while the read waits, after a moment: it writes,
    // leaves without writing, or never comes (the stop is set instead).
    const struct {
        const char* name;
        const char* written; // nullptr: no writer
        std::string expected;
    } rows[] = {{"writes", "<li>menu</li>\n", "<li>menu</li>\n"}, {"leaves", "", ""}, {"never comes", nullptr, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> stop{false};
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!row.written) {
                stop = true;
                return;
            }
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            const std::string text = row.written;
            EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fd);
        });
        if (row.written) {
            EXPECT_EQ(sw::plat::readInsertFile(fifo, kLimit, &stop), row.expected);
        } else {
            EXPECT_THROW(sw::plat::readInsertFile(fifo, kLimit, &stop), sw::plat::InsertFileWaitStopped);
        }
        other.join();
    }
}

#endif

} // namespace
