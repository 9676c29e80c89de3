// Text files on disk: opening under the sharing rule, reading whole files,
// the insert file's errors, and replacing a file without ever leaving it half
// written (real failures where the system allows one, injected ones where it
// does not).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "faultinject.h"
#include "testsupport.h"
#include "textfile.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using sw::plat::SafeReplace;
using sw::plat::TextReader;
using sw::plat::WriteFailed;
using sw::test::LockHolder;
using sw::test::TempDir;
namespace fault = sw::plat::testing;

// Directory order is unspecified, so the names are sorted to compare with a fixed list. A
// temporary file left behind shows up as an extra name.
std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path)
{
    // lstat looks at the path itself and does not follow a link. The mask drops the file type and
    // keeps the permission, set-id and sticky bits.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Runs `body` in a child process and returns its exit status (-1 when it
// did not exit normally). For changes that must not touch the test process.
int inChild(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int status = 99;
        // An exception must not leave the child, or the copy of the test runner would carry on
        // with its own work. Status 98 reports it instead, and _exit skips the exit handlers and
        // buffers inherited from the parent.
        try {
            status = body();
        } catch (...) {
            status = 98;
        }
        ::_exit(status);
    }
    int status = 0;
    // A child killed by a signal, such as the alarm used below, has no exit status and is reported
    // as -1.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// ---- reading ---------------------------------------------------------------

TEST(TextReader, ReadsEveryByteAndAppends)
{
    TempDir dir;
    // The s suffix keeps the embedded NUL. Together with CRLF, 1A and FF it would expose a reader
    // that stops at a NUL, converts line ends or treats 1A as the end of the file.
    std::string bytes = "a\0b\r\n\x1A\xff"s;
    for (int i = 0; i < 20000; ++i)
        bytes += "line " + std::to_string(i) + "\n"; // larger than one read chunk
    dir.write("page.html", bytes);

    TextReader reader;
    ASSERT_TRUE(reader.open(dir.file("page.html")));
    // The text already in the string must survive, since readAll adds to it and does not replace
    // it.
    std::string read = "PRE";
    reader.readAll(read);
    reader.close();
    EXPECT_EQ(read, "PRE" + bytes);
}

TEST(TextReader, EmptyFile)
{
    TempDir dir;
    dir.write("empty", "");
    TextReader reader;
    ASSERT_TRUE(reader.open(dir.file("empty")));
    std::string read;
    reader.readAll(read);
    EXPECT_EQ(read, "");
}

TEST(TextReader, ReadingWithoutAnOpenFileIsAnInputOutputError)
{
    TempDir dir;
    TextReader reader;
    // The failed open leaves the reader without a file. Reading must then throw, so that a caller
    // who ignored the result does not take the page for an empty one.
    EXPECT_FALSE(reader.open(dir.file("missing")));
    std::string read;
    EXPECT_THROW(reader.readAll(read), sw::EInOutError);
}

TEST(TextReader, OpenFailures)
{
    TempDir dir;
    dir.write("page.html", "x");
    dir.write("locked.html", "x");
    dir.mkdir("folder");
    LockHolder writer(dir.file("locked.html"), /*exclusive=*/true);

    // A plain open for reading succeeds on a folder on Linux, so EISDIR shows that the reader
    // looks at the file type too. EWOULDBLOCK shows that it does not wait for the lock.
    const std::pair<std::string, int> rows[] = {
        {dir.file("missing.html"), ENOENT},
        {dir.file("no/such/folder/page.html"), ENOENT},
        {dir.file("folder"), EISDIR},
        {dir.file("page.html/inner"), ENOTDIR},
        {dir.file("locked.html"), EWOULDBLOCK},
        {"", ENOENT},
    };
    for (const auto& [path, osError] : rows) {
        SCOPED_TRACE(path);
        TextReader reader;
        EXPECT_FALSE(reader.open(path));
        EXPECT_EQ(reader.osError(), osError);
    }
}

TEST(TextReader, OthersMayReadAlongside)
{
    TempDir dir;
    dir.write("page.html", "shared");
    // A shared lock goes together with the reader's own, whereas the exclusive one in the test
    // above makes the open fail.
    LockHolder otherReader(dir.file("page.html"), /*exclusive=*/false);
    TextReader reader;
    ASSERT_TRUE(reader.open(dir.file("page.html")));
    std::string read;
    reader.readAll(read);
    EXPECT_EQ(read, "shared");
}

TEST(TextReader, AFifoDoesNotStallTheOpen)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
    // No writer: the open returns at once and the read finds nothing. In a
    // child with an alarm, so that a stall fails the test instead of hanging.
    const std::string pipe = dir.file("pipe");
    int status = inChild([&] {
        ::alarm(10);
        TextReader reader;
        // The statuses tell the failures apart: 1 for a refused open, 2 for unexpected data and -1
        // when the alarm ends a stalled child.
        if (!reader.open(pipe))
            return 1;
        std::string read;
        reader.readAll(read);
        return read.empty() ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

TEST(ReadFileBytes, ReadsTheWholeFile)
{
    TempDir dir;
    dir.write("menu.inc", "new\r\n\0"s);
    EXPECT_EQ(sw::plat::readFileBytes(dir.file("menu.inc")), "new\r\n\0"s);
}

TEST(ReadFileBytes, EveryFailureIsAnInputOutputError)
{
    TempDir dir;
    dir.write("menu.inc", "x");
    dir.write("locked.inc", "x");
    dir.mkdir("folder");
    LockHolder writer(dir.file("locked.inc"), /*exclusive=*/true);

    struct Row {
        std::string path;
        int code;
        const char* message;
    };
    // Several system errors share one code: a plain file used as a folder and a name of 300
    // characters, over the usual limit of 255, both give 3. A folder and a locked file both give
    // 5.
    const Row rows[] = {
        {dir.file("missing.inc"), 2, "File not found"},
        {"", 2, "File not found"},
        {dir.file("no/such/menu.inc"), 2, "File not found"},
        {dir.file("menu.inc/x"), 3, "Invalid filename"},
        {dir.file(std::string(300, 'n')), 3, "Invalid filename"},
        {dir.file("folder"), 5, "File access denied"},
        {dir.file("locked.inc"), 5, "File access denied"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Caught by hand because both the code and the message are compared, which EXPECT_THROW
        // alone cannot do.
        try {
            sw::plat::readFileBytes(row.path);
            ADD_FAILURE() << "no error";
        } catch (const sw::EInOutError& e) {
            EXPECT_EQ(e.code(), row.code);
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

// ---- replacing -------------------------------------------------------------

TEST(SafeReplace, ReplacesTheContentsAndLeavesNothingBehind)
{
    TempDir dir;
    // The old text is longer than the new, so writing over it in place without shortening the file
    // would leave a tail behind.
    dir.write("page.html", "old contents that are longer than the new ones\r\n");
    {
        SafeReplace out;
        ASSERT_TRUE(out.open(dir.file("page.html")));
        EXPECT_EQ(out.osError(), 0);
        std::string head = "X<!--m start-->";
        out.write(head);
        // An empty piece must add nothing and must not end the output early.
        out.write("");
        out.write("new\r\n");
        out.write("<!--m end-->Y\r\n");
        out.commit();
    }
    EXPECT_EQ(dir.read("page.html"), "X<!--m start-->new\r\n<!--m end-->Y\r\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"page.html"});
}

TEST(SafeReplace, NothingWrittenGivesAnEmptyFile)
{
    TempDir dir;
    dir.write("page.html", "old");
    SafeReplace out;
    ASSERT_TRUE(out.open(dir.file("page.html")));
    // A commit without any piece still replaces the file: the result is empty, not the old
    // contents.
    out.commit();
    EXPECT_EQ(dir.read("page.html"), "");
}

TEST(SafeReplace, ManyPiecesAndShortInterruptedWrites)
{
    TempDir dir;
    dir.write("page.html", "old");
    std::vector<std::string> pieces;
    for (int i = 0; i < 3000; ++i) // more than one writev takes at once
        pieces.push_back("piece " + std::to_string(i) + "\r\n");
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23); // a repeat would hide a misplaced resume
    pieces.push_back(big);
    std::string expected;
    for (const auto& p : pieces)
        expected += p;

    for (bool shortWrites : {false, true}) {
        SCOPED_TRACE(shortWrites);
        fault::FaultScope scope;
        if (shortWrites) {
            // With 777 bytes at most per write, the big piece takes many resumed writes. As 777 is
            // 33 times 23 plus 18, skipping or repeating one such chunk shifts the letters by 18
            // and the comparison fails.
            fault::limitWriteSize(777);
            // EINTR is no real failure, so the write has to be tried again and the commit must
            // still succeed.
            fault::injectFault(fault::FaultPoint::Write, EINTR, 3);
        }
        SafeReplace out;
        ASSERT_TRUE(out.open(dir.file("page.html")));
        for (const auto& p : pieces)
            out.write(p);
        out.commit();
        EXPECT_EQ(dir.read("page.html"), expected);
        dir.write("page.html", "old");
    }
}

TEST(SafeReplace, KeepsPermissionBitsAndOwner)
{
    TempDir dir;
    for (mode_t mode : {0640, 0755, 0600, 0444}) {
        SCOPED_TRACE(mode);
        dir.write("page.html", "old");
        ASSERT_EQ(::chmod(dir.file("page.html").c_str(), mode), 0);
        const bool root = ::geteuid() == 0;
        if (root) {
            // Root gives the page to another user, because a new file made by root would otherwise
            // belong to root and the loss of the owner would show.
            ASSERT_EQ(::chown(dir.file("page.html").c_str(), 65534, 65534), 0);
        }
        SafeReplace out;
        // Only root can open a read-only file for writing.
        if (!out.open(dir.file("page.html"))) {
            EXPECT_FALSE(root);
            continue;
        }
        out.write("new");
        out.commit();
        EXPECT_EQ(dir.read("page.html"), "new");
        // The mode must match exactly, so the umask in force when the new file is made may not
        // take bits away.
        EXPECT_EQ(modeOf(dir.file("page.html")), mode);
        if (root) {
            struct stat st {};
            ASSERT_EQ(::stat(dir.file("page.html").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
    }
}

TEST(SafeReplace, WritesThroughASymbolicLink)
{
    TempDir dir;
    dir.write("site/real/page.html", "old");
    dir.mkdir("site/links");
    // A link target is resolved from the link's own folder. chain.html leads to the other link and
    // so reaches the real page in two steps.
    ASSERT_EQ(::symlink("../real/page.html", dir.file("site/links/page.html").c_str()), 0);
    ASSERT_EQ(::symlink("page.html", dir.file("site/links/chain.html").c_str()), 0);

    for (const char* link : {"site/links/page.html", "site/links/chain.html"}) {
        SCOPED_TRACE(link);
        SafeReplace out;
        ASSERT_TRUE(out.open(dir.file(link)));
        // The text names the link, so the second round cannot pass on what the first one wrote.
        std::string text = std::string("via ") + link;
        out.write(text);
        out.commit();
        EXPECT_EQ(dir.read("site/real/page.html"), text);
    }
    // Renaming over the path as given would have turned the link into a plain file. Both links
    // must still be links, and neither folder may hold a leftover.
    EXPECT_TRUE(fs::is_symlink(dir.file("site/links/page.html")));
    EXPECT_EQ(fs::read_symlink(dir.file("site/links/page.html")), "../real/page.html");
    EXPECT_TRUE(fs::is_symlink(dir.file("site/links/chain.html")));
    EXPECT_EQ(entries(dir.file("site/real")), std::vector<std::string>{"page.html"});
    EXPECT_EQ(entries(dir.file("site/links")), (std::vector<std::string>{"chain.html", "page.html"}));
}

TEST(SafeReplace, ALongNameStillGetsATemporaryFile)
{
    TempDir dir;
    // 255 bytes is the longest name common file systems allow, so a temporary name made by adding
    // to this one would be refused.
    const std::string name(255, 'p');
    dir.write(name, "old");
    SafeReplace out;
    ASSERT_TRUE(out.open(dir.file(name)));
    out.write("new");
    out.commit();
    EXPECT_EQ(dir.read(name), "new");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{name});
}

TEST(SafeReplace, AFileInUseElsewhereIsRefused)
{
    TempDir dir;
    dir.write("page.html", "old");
    // A writer elsewhere, and a reader elsewhere too: while another program
    // reads the file it may only be shared for reading.
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive);
        // The lock ends with each round, so the second round meets the shared lock alone. A
        // TextReader would be let in there, but a replacement needs the file to itself.
        LockHolder other(dir.file("page.html"), exclusive);
        SafeReplace out;
        EXPECT_FALSE(out.open(dir.file("page.html")));
        EXPECT_EQ(out.osError(), EWOULDBLOCK);
    }
    EXPECT_EQ(dir.read("page.html"), "old");
}

TEST(SafeReplace, HoldsTheLockUntilItEnds)
{
    TempDir dir;
    dir.write("page.html", "old");
    {
        SafeReplace out;
        ASSERT_TRUE(out.open(dir.file("page.html")));
        // The text is dropped when the object goes out of scope without a commit. Up to that point
        // the lock keeps readers out; afterwards the page opens again with its old contents.
        out.write("never committed");
        TextReader reader;
        EXPECT_FALSE(reader.open(dir.file("page.html")));
        EXPECT_EQ(reader.osError(), EWOULDBLOCK);
    }
    TextReader reader;
    EXPECT_TRUE(reader.open(dir.file("page.html")));
    EXPECT_EQ(dir.read("page.html"), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"page.html"});
}

TEST(SafeReplace, OpenFailures)
{
    TempDir dir;
    dir.write("page.html", "x");
    dir.mkdir("folder");
    ASSERT_EQ(::symlink("gone.html", dir.file("dangling.html").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
    // With a reader on the FIFO its open succeeds; it must still be refused,
    // or the rename would put a plain file in its place.
    int fifoReader = ::open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifoReader, 0);

    // The dangling link gives ENOENT, so the link is followed and its missing target is not
    // created. The listing at the end confirms that no new name appeared.
    const std::pair<std::string, int> rows[] = {
        {dir.file("missing.html"), ENOENT},
        {dir.file("no/such/folder/page.html"), ENOENT},
        {dir.file("dangling.html"), ENOENT},
        {dir.file("folder"), EISDIR},
        {dir.file("page.html/inner"), ENOTDIR},
        {dir.file("pipe"), EINVAL},
        {"", ENOENT},
    };
    for (const auto& [path, osError] : rows) {
        SCOPED_TRACE(path);
        SafeReplace out;
        EXPECT_FALSE(out.open(path));
        EXPECT_EQ(out.osError(), osError);
        // A commit without an open file is a mistake by the caller and throws logic_error, not the
        // WriteFailed used for disk errors.
        EXPECT_THROW(out.commit(), std::logic_error);
    }
    ::close(fifoReader);
    EXPECT_FALSE(fs::exists(dir.file("missing.html")));
    EXPECT_TRUE(fs::is_fifo(dir.file("pipe")));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"dangling.html", "folder", "page.html", "pipe"}));
}

TEST(SafeReplace, CommitsOnlyOnce)
{
    TempDir dir;
    dir.write("page.html", "old");
    SafeReplace out;
    ASSERT_TRUE(out.open(dir.file("page.html")));
    out.write("new");
    out.commit();
    EXPECT_THROW(out.commit(), std::logic_error);
    EXPECT_EQ(dir.read("page.html"), "new");
}

struct InjectedFault {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters GoogleTest accepts there.
    const char* name;
    fault::FaultPoint point;
    int osError;
};

class SafeReplaceFault : public ::testing::TestWithParam<InjectedFault> {};

TEST_P(SafeReplaceFault, LeavesTheOriginalAndNoTemporaryFile)
{
    const InjectedFault& f = GetParam();
    TempDir dir;
    const std::string original = "X<!--m start-->old<!--m end-->Y\r\n";
    dir.write("page.html", original);
    ASSERT_EQ(::chmod(dir.file("page.html").c_str(), 0640), 0);

    fault::FaultScope scope;
    // The fault is set before the open, yet the open must succeed even when creating the temporary
    // file is what fails. That error comes out of commit, like the others.
    fault::injectFault(f.point, f.osError);
    {
        SafeReplace out;
        ASSERT_TRUE(out.open(dir.file("page.html")));
        const std::string big(3 << 20, 'n');
        out.write("X<!--m start-->");
        out.write(big);
        try {
            out.commit();
            ADD_FAILURE() << "commit succeeded";
        } catch (const WriteFailed& e) {
            EXPECT_STREQ(e.what(), std::strerror(f.osError));
        }
        // Checked while the object still exists: the failed commit itself has to remove the
        // temporary file and may not leave that to the destructor.
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"page.html"});
    }
    EXPECT_EQ(dir.read("page.html"), original);
    EXPECT_EQ(modeOf(dir.file("page.html")), 0640u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"page.html"});
}

// The rows follow the steps of a replacement from creating the temporary file to the rename. Sync
// and close are included because a system may report a failed write that late, and the rename must
// then not happen.
const InjectedFault kFaults[] = {
    {"CreateNoSpace", fault::FaultPoint::CreateTemp, ENOSPC},
    {"WriteNoSpace", fault::FaultPoint::Write, ENOSPC},
    {"WriteQuota", fault::FaultPoint::Write, EDQUOT},
    {"WriteIo", fault::FaultPoint::Write, EIO},
    {"SyncIo", fault::FaultPoint::Sync, EIO},
    {"SyncNoSpace", fault::FaultPoint::Sync, ENOSPC},
    {"CloseIo", fault::FaultPoint::Close, EIO},
    {"RenameBusy", fault::FaultPoint::Rename, EBUSY},
    {"RenameReadOnly", fault::FaultPoint::Rename, EROFS},
};

INSTANTIATE_TEST_SUITE_P(Injected, SafeReplaceFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<InjectedFault>& info) { return std::string(info.param.name); });

// A real write failure: a file size limit stops every writer, root included.
TEST(SafeReplaceRealFailure, FileSizeLimitStopsTheWrite)
{
    TempDir dir;
    const std::string original = "original\r\n";
    dir.write("page.html", original);
    const std::string path = dir.file("page.html");

    // The limit and the ignored signal belong to a whole process, so they are set in a child.
    // Unless ignored, SIGXFSZ would end the child before the write could return EFBIG.
    int status = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Lowers the soft limit alone. The first 4096 of the 100000 bytes may still be written, so
        // the error can come after a partial write and must not be lost.
        limit.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        SafeReplace out;
        if (!out.open(path))
            return 11;
        const std::string big(100000, 'n');
        out.write(big);
        try {
            out.commit();
        } catch (const WriteFailed& e) {
            return std::string(e.what()) == std::strerror(EFBIG) ? 0 : 12;
        }
        // Reaching this point means the commit claimed success despite the limit. Status 12 stands
        // for the wrong message, 10 and 11 for a failed setup.
        return 13;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dir.read("page.html"), original);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"page.html"});
}

// A real failure to create the temporary file: the folder may not be written
// to although the file may. Root ignores permission bits, so it runs the
// replacement as an unprivileged user.
TEST(SafeReplaceRealFailure, FolderNotWritable)
{
    TempDir dir;
    const std::string original = "original\r\n";
    dir.write("site/page.html", original);
    const std::string folder = dir.file("site");
    const std::string path = dir.file("site/page.html");
    const bool root = ::geteuid() == 0;
    if (root) {
        // The unprivileged user needs to pass through the outer folder and to own the page.
        // Otherwise the open would fail first and the temporary file would not be tried.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
    // Mode 0555 allows listing and passing through but no new names, so the page opens for writing
    // while creating a file beside it gives EACCES.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

    int status = inChild([&] {
        // The group is changed first, because after setuid the process no longer has the right to
        // do so.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 10;
        SafeReplace out;
        if (!out.open(path))
            return 11;
        out.write("new");
        try {
            out.commit();
        } catch (const WriteFailed& e) {
            return std::string(e.what()) == std::strerror(EACCES) ? 0 : 12;
        }
        return 13;
    });
    EXPECT_EQ(status, 0);
    // Write permission comes back because an ordinary user cannot delete the page from the folder
    // without it.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(dir.read("site/page.html"), original);
    EXPECT_EQ(entries(folder), std::vector<std::string>{"page.html"});
}

} // namespace
