// A page through the steps a run takes with it: opened under the sharing
// rule and read, taken for replacing, and replaced without ever being left
// half written (real failures where the system allows one, injected ones
// where it does not).
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/replace/pagefile.h"
#include "os/oserror.h"
#include "support/testplatform.h"
#include "support/testsupport.h"
#include "testing/faultinject.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using sw::plat::PageFile;
using sw::plat::WriteResult;
using sw::test::LockHolder;
using sw::test::TempDir;
namespace fault = sw::plat::testing;

const sw::test::OsErrors& os = sw::test::osErrors();

// Names are sorted because a directory iterator gives no fixed order, so callers can compare
// against a literal list. Dot files are listed too, which means a temporary file or copy left
// behind makes the comparison fail.
std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The reason a failed replacement gives for the system's error number.
std::string reason(int osError) { return sw::plat::osErrorText(osError); }

// One page replaced as a run replaces it: read, taken for replacing, the
// pieces written and synced, committed, released.
class Replacement {
public:
    // Returns false when either the open or the lock for replacing is refused, and osError() then
    // holds the reason. A failed read is recorded as a test failure but does not stop the
    // sequence.
    bool open(const std::string& path)
    {
        std::string bytes;
        if (!m_file.open(path))
            return false;
        EXPECT_EQ(m_file.readAll(bytes), 0);
        return m_file.lockForReplace();
    }
    int osError() const { return m_file.osError(); }
    // Keeps a view and copies nothing: the caller's text must stay alive and unchanged until
    // commit(). That is why callers pass literals or named strings and not temporaries.
    void write(std::string_view piece) { m_pieces.push_back(piece); }
    // The first step that fails ends the sequence and its result is returned, so a test sees the
    // reason of the step that broke. The page is released here only after a successful commit;
    // otherwise that is left to the destruction of m_file.
    WriteResult commit()
    {
        WriteResult result = m_file.writeReplacement(m_pieces, true);
        if (result.ok())
            result = m_file.commit();
        if (result.ok()) {
            EXPECT_EQ(m_file.release(), PageFile::LateWrites::None);
        }
        return result;
    }

private:
    // Destroying this without a commit leaves the page as it was and gives up the lock, which
    // HoldsTheLockUntilItEnds relies on.
    PageFile m_file;
    std::vector<std::string_view> m_pieces;
};

// The page's bytes as PageFile reads them, appended to `bytes`.
bool readPage(const std::string& path, std::string& bytes, int* osError = nullptr)
{
    // The file is local, so its hold on the page ends when the function returns. When the open is
    // refused, `bytes` stays untouched and the error number goes to `osError` if the caller gave
    // one.
    PageFile file;
    if (!file.open(path)) {
        if (osError)
            *osError = file.osError();
        return false;
    }
    EXPECT_EQ(file.readAll(bytes), 0);
    return true;
}

// ---- reading ---------------------------------------------------------------

TEST(PageRead, ReadsEveryByteAndAppends)
{
    TempDir dir;
    // The s suffix makes a std::string of all seven bytes; as a plain literal the text would end
    // at the NUL after "a". The CR LF pair and 0x1A would be altered or taken for the end of the
    // file by a text-mode read on Windows, and 0xff is negative where char is signed.
    const std::string bytes = sw::test::largerThanAReadChunk("a\0b\r\n\x1A\xff"s);
    dir.write("page.html", bytes);

    // The prefix shows that reading appends: a readAll that cleared or overwrote its argument
    // would lose "PRE".
    std::string read = "PRE";
    ASSERT_TRUE(readPage(dir.file("page.html"), read));
    EXPECT_EQ(read, "PRE" + bytes);
}

// Zero bytes must count as a successful read, not as a failure or an early end.
TEST(PageRead, EmptyFile)
{
    TempDir dir;
    dir.write("empty", "");
    std::string read;
    ASSERT_TRUE(readPage(dir.file("empty"), read));
    EXPECT_EQ(read, "");
}

TEST(PageRead, OpenFailures)
{
    TempDir dir;
    dir.write("page.html", "x");
    dir.write("locked.html", "x");
    dir.mkdir("folder");
    // Held until the end of the test, so the row for locked.html meets a writer that still has the
    // file.
    LockHolder writer(dir.file("locked.html"), /*exclusive=*/true);

    const std::pair<std::string, int> rows[] = {
        {dir.file("missing.html"), os.fileNotFound},
        {dir.file("no/such/folder/page.html"), os.folderNotFound},
        {dir.file("folder"), os.isAFolder},
        {dir.file("page.html/inner"), os.notAFolder},
        {dir.file("locked.html"), os.heldElsewhere},
        {"", os.fileNotFound},
    };
    for (const auto& [path, osError] : rows) {
        SCOPED_TRACE(path);
        std::string read;
        // Starts at zero for each row, so a number left by the row before cannot pass for this
        // one.
        int err = 0;
        EXPECT_FALSE(readPage(path, read, &err));
        EXPECT_EQ(err, osError);
    }
}

// A shared holder does not get in the way of open() and readAll(). The same holder does stop
// lockForReplace(), as AFileInUseElsewhereIsRefused shows.
TEST(PageRead, OthersMayReadAlongside)
{
    TempDir dir;
    dir.write("page.html", "shared");
    LockHolder otherReader(dir.file("page.html"), /*exclusive=*/false);
    std::string read;
    ASSERT_TRUE(readPage(dir.file("page.html"), read));
    EXPECT_EQ(read, "shared");
}

TEST(PageRead, AFifoDoesNotStallTheOpen)
{
    TempDir dir;
    if (!sw::test::makeFifo(dir.file("pipe")))
        GTEST_SKIP() << "no FIFOs on this system";
    // No writer: the open returns at once and refuses it as no file. In a
    // child with an alarm, so that a stall fails the test instead of hanging.
    const std::string pipe = dir.file("pipe");
    const int notAFile = sw::test::osErrors().notAFile;
    // The child's result tells the failures apart: 1 means the FIFO was opened as a page, 2 that
    // it was refused with another error number, 0 that all went as expected.
    const auto status = sw::test::runInChild(
        [&] {
            std::string read;
            int osError = 0;
            if (readPage(pipe, read, &osError))
                return 1;
            return osError == notAFile ? 0 : 2;
        },
        10);
    EXPECT_EQ(status, 0);
}

// ---- replacing -------------------------------------------------------------

TEST(PageReplace, ReplacesTheContentsAndLeavesNothingBehind)
{
    TempDir dir;
    dir.write("page.html", "old contents that are longer than the new ones\r\n");
    {
        Replacement out;
        ASSERT_TRUE(out.open(dir.file("page.html")));
        EXPECT_EQ(out.osError(), 0);
        std::string head = "X<!--m start-->";
        out.write(head);
        // An empty piece between others must add nothing and must not be taken for the end of the
        // text or for a write that made no progress.
        out.write("");
        out.write("new\r\n");
        out.write("<!--m end-->Y\r\n");
        EXPECT_TRUE(out.commit().ok());
    }
    EXPECT_EQ(dir.read("page.html"), "X<!--m start-->new\r\n<!--m end-->Y\r\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"page.html"});
}

// Without any piece the replacement is an empty text, not a request to leave the page alone: the
// old contents must go.
TEST(PageReplace, NothingWrittenGivesAnEmptyFile)
{
    TempDir dir;
    dir.write("page.html", "old");
    Replacement out;
    ASSERT_TRUE(out.open(dir.file("page.html")));
    EXPECT_TRUE(out.commit().ok());
    EXPECT_EQ(dir.read("page.html"), "");
}

TEST(PageReplace, ManyPiecesAndShortInterruptedWrites)
{
    TempDir dir;
    dir.write("page.html", "old");
    std::vector<std::string> pieces;
    for (int i = 0; i < 3000; ++i) // more than one writev takes at once
        pieces.push_back("piece " + std::to_string(i) + "\r\n");
    std::string big(1 << 20, '\0');
    // The letters repeat every 23 bytes, and 23 is prime, so a resume off by a power of two never
    // lands on the same letter. Being off by one whole short write of 777 bytes shifts the letters
    // by 18 (777 = 33 * 23 + 18), which shows as well.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23); // a repeat would hide a misplaced resume
    pieces.push_back(big);
    std::string expected;
    for (const auto& p : pieces)
        expected += p;

    // The first pass writes without limits. The second allows 777 bytes a write, so the 1,048,576
    // bytes of the big piece alone take at least 1,350 writes, with resumes in the middle of
    // pieces and across their borders. An interrupted write must be tried again and not reported
    // as a failure.
    for (bool shortWrites : {false, true}) {
        SCOPED_TRACE(shortWrites);
        fault::FaultScope scope;
        if (shortWrites) {
            fault::limitWriteSize(777);
            if (os.interrupted) // Windows calls are never interrupted
                fault::injectFault(fault::FaultPoint::Write, os.interrupted, 3);
        }
        Replacement out;
        ASSERT_TRUE(out.open(dir.file("page.html")));
        for (const auto& p : pieces)
            out.write(p);
        EXPECT_TRUE(out.commit().ok());
        EXPECT_EQ(dir.read("page.html"), expected);
        // Puts the old text back, so that the second pass cannot succeed on what the first one
        // left.
        dir.write("page.html", "old");
    }
}

// Permission bits and owner on POSIX, attributes on Windows.
TEST(PageReplace, KeepsPermissionBitsAndOwner)
{
    TempDir dir;
    const std::vector<std::uint32_t>& samples = sw::test::permissionSamples();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::uint32_t permissions = samples[i];
        SCOPED_TRACE(permissions);
        const std::string name = "page" + std::to_string(i) + ".html";
        const std::string page = dir.file(name);
        dir.write(name, "old");
        // The permissions are set before the file is given away: on POSIX a user other than root
        // may not change the bits of a file owned by somebody else.
        sw::test::setPermissions(page, permissions);
        // False where the file could not be given away; the owner is then not checked below, while
        // the permissions still are.
        const bool otherOwner = sw::test::giveToAnotherOwner(page);
        Replacement out;
        // Only root can open a read-only file for writing, and on Windows
        // nobody can.
        if (!out.open(page)) {
            // A refused open is accepted only where read-only files cannot be written; for a user
            // who can write them it fails the test.
            EXPECT_FALSE(sw::test::writesReadOnlyFiles());
            continue;
        }
        out.write("new");
        EXPECT_TRUE(out.commit().ok());
        EXPECT_EQ(dir.read(name), "new");
        EXPECT_EQ(sw::test::permissionsOf(page), permissions);
        if (otherOwner) {
            EXPECT_TRUE(sw::test::ownedByAnother(page));
        }
    }
}

TEST(PageReplace, WritesThroughASymbolicLink)
{
    TempDir dir;
    // Link targets are resolved from the folder that holds the link: ../real/page.html in
    // site/links leads to site/real/page.html, and chain.html reaches it in two steps through
    // page.html.
    dir.write("site/real/page.html", "old");
    dir.mkdir("site/links");
    if (!sw::test::makeSymlink("../real/page.html", dir.file("site/links/page.html"), false))
        GTEST_SKIP() << "this system does not let the tests make links";
    ASSERT_TRUE(sw::test::makeSymlink("page.html", dir.file("site/links/chain.html"), false));

    for (const char* link : {"site/links/page.html", "site/links/chain.html"}) {
        SCOPED_TRACE(link);
        Replacement out;
        ASSERT_TRUE(out.open(dir.file(link)));
        // The text names the link, so each pass expects different contents and the second cannot
        // pass on the result of the first.
        std::string text = std::string("via ") + link;
        out.write(text);
        EXPECT_TRUE(out.commit().ok());
        EXPECT_EQ(dir.read("site/real/page.html"), text);
    }
    // Both links must still be links with their old targets. A replacement renamed over the path
    // as given would have put a plain file in the link's place and left the real page old.
    EXPECT_TRUE(sw::test::isSymlinkTo(dir.file("site/links/page.html"), "../real/page.html"));
    EXPECT_TRUE(sw::test::isSymlinkTo(dir.file("site/links/chain.html"), "page.html"));
    EXPECT_EQ(entries(dir.file("site/real")), std::vector<std::string>{"page.html"});
    EXPECT_EQ(entries(dir.file("site/links")), (std::vector<std::string>{"chain.html", "page.html"}));
}

TEST(PageReplace, ALongNameStillGetsATemporaryFile)
{
    TempDir dir;
    // The name already fills the folder's limit, so a temporary name built by adding to it would
    // be refused. With a limit of 255, a form such as .NAME.swtmp-XXXXXX adds 14 characters and
    // would need 269; the name has to be shortened for it.
    const std::string name(sw::test::longestNameIn(dir.path()), 'p');
    dir.write(name, "old");
    Replacement out;
    ASSERT_TRUE(out.open(dir.file(name)));
    out.write("new");
    EXPECT_TRUE(out.commit().ok());
    EXPECT_EQ(dir.read(name), "new");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{name});
}

TEST(PageReplace, AFileInUseElsewhereIsRefused)
{
    TempDir dir;
    dir.write("page.html", "old");
    // A writer elsewhere, and a reader elsewhere too: while another program
    // reads the file it may only be shared for reading.
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive);
        LockHolder other(dir.file("page.html"), exclusive);
        Replacement out;
        // The two holders are met at different steps: an exclusive one already stops
        // PageFile::open(), while a shared one lets the page be opened and read and stops it at
        // lockForReplace(). Both must report the same error number.
        EXPECT_FALSE(out.open(dir.file("page.html")));
        EXPECT_EQ(out.osError(), os.heldElsewhere);
    }
    EXPECT_EQ(dir.read("page.html"), "old");
}

TEST(PageReplace, HoldsTheLockUntilItEnds)
{
    TempDir dir;
    dir.write("page.html", "old");
    {
        Replacement out;
        ASSERT_TRUE(out.open(dir.file("page.html")));
        out.write("never committed");
        std::string read;
        int err = 0;
        // The lock counts within one process too: a second PageFile is refused while the first
        // holds the page for replacing.
        EXPECT_FALSE(readPage(dir.file("page.html"), read, &err));
        EXPECT_EQ(err, os.heldElsewhere);
    }
    // The replacement is gone by now without a commit, so the page must be free again and still
    // hold its old text.
    std::string read;
    EXPECT_TRUE(readPage(dir.file("page.html"), read));
    EXPECT_EQ(dir.read("page.html"), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"page.html"});
}

TEST(PageReplace, OpenFailures)
{
    TempDir dir;
    dir.write("page.html", "x");
    dir.mkdir("folder");
    const bool dangling = sw::test::makeSymlink("gone.html", dir.file("dangling.html"), false);
    const bool fifo = sw::test::makeFifo(dir.file("pipe"));

    std::vector<std::pair<std::string, int>> rows{
        {dir.file("missing.html"), os.fileNotFound},
        {dir.file("no/such/folder/page.html"), os.folderNotFound},
        {dir.file("folder"), os.isAFolder},
        {dir.file("page.html/inner"), os.notAFolder},
        {"", os.fileNotFound},
    };
    if (dangling)
        rows.push_back({dir.file("dangling.html"), os.fileNotFound});
    // An optional, because the reader is needed only where there is a FIFO, and so that it can be
    // ended before the folder is inspected.
    std::optional<sw::test::FifoReader> fifoReader;
    if (fifo) {
        // With a reader on the FIFO its open succeeds; it must still be
        // refused, or the rename would put a plain file in its place.
        fifoReader.emplace(dir.file("pipe"));
        rows.push_back({dir.file("pipe"), os.notAFile});
    }
    for (const auto& [path, osError] : rows) {
        SCOPED_TRACE(path);
        PageFile file;
        std::string read;
        // The steps run in a run's order and stop at the first refusal, so osError() belongs to
        // the step that refused. It does not matter here which step that is, only that one of them
        // does.
        EXPECT_FALSE(file.open(path) && file.readAll(read) == 0 && file.lockForReplace());
        EXPECT_EQ(file.osError(), osError);
        // Writing without the lock is a mistake of the caller and throws; it is not reported as a
        // WriteResult, which stands for failures of the system.
        EXPECT_THROW((void)file.writeReplacement({}, true), std::logic_error);
    }
    fifoReader.reset();
    // A refused open must not create the file it did not find.
    EXPECT_FALSE(fs::exists(dir.file("missing.html")));
    if (fifo) {
        EXPECT_TRUE(fs::is_fifo(dir.file("pipe")));
    }
    // Kept in the sorted order that entries() returns: dangling.html belongs before folder, and
    // pipe after page.html, hence the insertion at the front and the push at the back.
    std::vector<std::string> expected{"folder", "page.html"};
    // Wine does not list a link that leads nowhere.
    if (dangling && sw::test::fileLinksVisible())
        expected.insert(expected.begin(), "dangling.html");
    if (fifo)
        expected.push_back("pipe");
    EXPECT_EQ(entries(dir.path()), expected);
}

TEST(PageReplace, CommitsOnlyOnce)
{
    TempDir dir;
    dir.write("page.html", "old");
    PageFile file;
    std::string read;
    ASSERT_TRUE(file.open(dir.file("page.html")));
    ASSERT_EQ(file.readAll(read), 0);
    ASSERT_TRUE(file.lockForReplace());
    // Nothing has been written yet, so there is nothing to commit. The exception must leave the
    // lock and the state usable, since the same object goes on to write and commit below.
    EXPECT_THROW((void)file.commit(), std::logic_error);
    const std::string_view piece = "new";
    ASSERT_TRUE(file.writeReplacement(std::span(&piece, 1), true).ok());
    ASSERT_TRUE(file.commit().ok());
    // A successful commit uses the replacement up; a second one throws and the page keeps the new
    // text.
    EXPECT_THROW((void)file.commit(), std::logic_error);
    EXPECT_EQ(dir.read("page.html"), "new");
}

// A page with several names is rewritten in place behind a copy of the
// original. When writing or syncing the page fails, the page is put back
// from the copy under every name, and the copy goes.
TEST(PageReplace, AFailedRewriteInPlacePutsThePageBack)
{
    for (const fault::FaultPoint point : {fault::FaultPoint::Write, fault::FaultPoint::Sync}) {
        SCOPED_TRACE(static_cast<int>(point));
        TempDir dir;
        // The original has 100,011 bytes and the new text 3, so a page put back only in part, or
        // left cut to the new length, would differ.
        const std::string original = "<s>old<e>\r\n" + std::string(100000, 'o');
        dir.write("page.html", original);
        fs::create_hard_link(dir.file("page.html"), dir.file("other.html"));
        PageFile file;
        std::string read;
        ASSERT_TRUE(file.open(dir.file("page.html")));
        ASSERT_EQ(file.readAll(read), 0);
        ASSERT_TRUE(file.lockForReplace());
        const std::string_view piece = "new";
        ASSERT_TRUE(file.writeReplacement(std::span(&piece, 1), true).ok());

        fault::FaultScope scope;
        // Armed after writeReplacement(), so that the failure strikes in commit() and not while
        // the replacement is being prepared. It happens once: putting the page back writes and
        // syncs as well, and a lasting fault would stop that too.
        fault::injectFault(point, os.ioFailure, 1);
        const WriteResult result = file.commit();
        EXPECT_EQ(result.kind(), WriteResult::Kind::Failed);
        EXPECT_EQ(result.reason(), reason(os.ioFailure));
        EXPECT_EQ(dir.read("page.html"), original);
        EXPECT_EQ(dir.read("other.html"), original);
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"other.html", "page.html"}));
    }
}

// One way for a replacement to fail: the step that is hit and the error it gives. The name becomes
// part of the test's name, so it must be unique among the rows and made of letters and digits.
struct InjectedFault {
    const char* name;
    fault::FaultPoint point;
    int osError;
};

// Keeps test names short in listings instead of a dump of the row's bytes.
void PrintTo(const InjectedFault& c, std::ostream* os) { *os << c.name; }

class PageReplaceFault : public ::testing::TestWithParam<InjectedFault> {};

TEST_P(PageReplaceFault, LeavesTheOriginalAndNoTemporaryFile)
{
    const InjectedFault& f = GetParam();
    TempDir dir;
    const std::string original = "X<!--m start-->old<!--m end-->Y\r\n";
    dir.write("page.html", original);
    // The first sample has to leave the page writable, because the open below is asserted to
    // succeed.
    const std::uint32_t permissions = sw::test::permissionSamples().front();
    sw::test::setPermissions(dir.file("page.html"), permissions);

    fault::FaultScope scope;
    fault::injectFault(f.point, f.osError);
    {
        Replacement out;
        ASSERT_TRUE(out.open(dir.file("page.html")));
        const std::string big(3 << 20, 'n');
        out.write("X<!--m start-->");
        out.write(big);
        const WriteResult result = out.commit();
        EXPECT_EQ(result.kind(), WriteResult::Kind::Failed);
        EXPECT_EQ(result.reason(), reason(f.osError));
        // Checked while the replacement is still alive: the failed step itself must remove the
        // temporary file, without waiting for the destructor. The same check after the scope shows
        // that the destructor leaves nothing either.
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"page.html"});
    }
    EXPECT_EQ(dir.read("page.html"), original);
    EXPECT_EQ(sw::test::permissionsOf(dir.file("page.html")), permissions);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"page.html"});
}

// The rows go through the steps in the order a replacement takes them: create, write, sync,
// rename. A later row also shows that the steps before it passed and were undone.
const InjectedFault kFaults[] = {
    {"CreateNoSpace", fault::FaultPoint::CreateTemp, sw::test::osErrors().noSpace},
    {"WriteNoSpace", fault::FaultPoint::Write, sw::test::osErrors().noSpace},
    {"WriteQuota", fault::FaultPoint::Write, sw::test::osErrors().quota},
    {"WriteIo", fault::FaultPoint::Write, sw::test::osErrors().ioFailure},
    {"SyncIo", fault::FaultPoint::Sync, sw::test::osErrors().ioFailure},
    {"SyncNoSpace", fault::FaultPoint::Sync, sw::test::osErrors().noSpace},
#ifdef _WIN32
    // On POSIX the replacement stays open until it is in place, and is
    // synced before: closing it can lose nothing.
    {"CloseIo", fault::FaultPoint::Close, sw::test::osErrors().ioFailure},
#endif
    {"RenameBusy", fault::FaultPoint::Rename, sw::test::osErrors().busy},
    {"RenameReadOnly", fault::FaultPoint::Rename, sw::test::osErrors().readOnlyMedium},
};

INSTANTIATE_TEST_SUITE_P(Injected, PageReplaceFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<InjectedFault>& info) { return std::string(info.param.name); });

// A real write failure: a file size limit stops every writer, root included.
TEST(PageReplaceRealFailure, FileSizeLimitStopsTheWrite)
{
    TempDir dir;
    const std::string original = "original\r\n";
    dir.write("page.html", original);
    const std::string path = dir.file("page.html");

    // The 100,000 bytes go well past the limit of 4,096. The numbers tell the outcomes apart: 11
    // the page could not be opened, 13 the commit succeeded despite the limit, 12 it failed for
    // another reason, 0 it failed as expected.
    const auto status = sw::test::runWithFileSizeLimit(4096, [&] {
        Replacement out;
        if (!out.open(path))
            return 11;
        const std::string big(100000, 'n');
        out.write(big);
        const WriteResult result = out.commit();
        if (result.ok())
            return 13;
        return result.reason() == reason(os.fileTooLarge) ? 0 : 12;
    });
    // Asks whether there is a status at all, not whether it is zero; zero is the success checked
    // next.
    if (!status)
        GTEST_SKIP() << "no file size limit on this system";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dir.read("page.html"), original);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"page.html"});
}

// A real failure to create the temporary file: the folder may not be written
// to although the file may. Root ignores permission bits, so it runs the
// replacement as an unprivileged user.
TEST(PageReplaceRealFailure, FolderNotWritable)
{
    TempDir dir;
    const std::string original = "original\r\n";
    dir.write("site/page.html", original);
    const std::string folder = dir.file("site");
    const std::string path = dir.file("site/page.html");
    // The unprivileged user must reach the file and may write it.
    using fs::perms;
    // Others need the execute bit on the outer folder to reach anything below it; without it the
    // open would fail before the replacement is tried.
    fs::permissions(dir.path(), perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                    perms::others_exec);
    sw::test::giveToAnotherOwner(path);
    // Done last, once the page exists: creating a file needs write permission on its folder, which
    // is just what the replacement must find missing.
    sw::test::makeReadOnly(folder);

    // Each outcome comes back as text, so a mismatch shows what happened. The return type is
    // spelled out because the returns mix literals with a std::string.
    const auto result = sw::test::runWithoutRoot([&]() -> std::string {
        Replacement out;
        if (!out.open(path))
            return "open failed";
        out.write("new");
        const WriteResult result = out.commit();
        return result.ok() ? "committed" : result.reason();
    });
    if (!result)
        GTEST_SKIP() << "cannot take the right to write to a folder away on this system";
    EXPECT_EQ(*result, reason(os.accessDenied));
    // Deleting an entry needs write permission on its folder, so the owner's bit is added back
    // before the temporary folder is cleaned up; the other bits stay as they are.
    fs::permissions(folder, perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(dir.read("site/page.html"), original);
    EXPECT_EQ(entries(folder), std::vector<std::string>{"page.html"});
}

} // namespace
