// What a run does with files that only look like the copy a crash leaves
// beside a page with several names, rewritten in place (a crashed rewrite
// itself is in engine/replace/test_crashedrewrite.cpp): a copy nothing
// proves ours (another user's, a second link to some other file) is
// reported and never written over a page, the command-line tool's way.
// POSIX only: it plants files as another user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/batchrun.h"
#include "os/tempname.h"
#include "os/sha256.h"
#include "os/unix/posixpage.h"
#include "support/siterun.h"
#include "support/testplatform.h"
#include "support/testsupport.h"
#include "testing/faultinject.h"

using sw::test::RecordingView;
using sw::test::TempDir;
namespace fs = std::filesystem;
namespace fault = sw::plat::testing;

namespace {

const std::string& kMenu = sw::test::kSiteMenu;

// ---- Files that only look like a copy -----------------------------------------

struct Plant {
    const char* name;
    bool byAnotherUser; // needs root and a second user
};

void PrintTo(const Plant& p, std::ostream* os) { *os << p.name; }

class PlantedCopy : public ::testing::TestWithParam<Plant> {};

// The best forgery there is: a well-formed record naming the victim's very
// inode, whose old bytes differ from the victim's only at the start and whose
// new bytes the victim seems to begin with, so that the victim looks torn
// between the two and a run that trusted it would write the forged old bytes
// over it.
std::string forgedCopy(const std::string& victim, const std::string& bytes, std::uint64_t owner)
{
    struct stat st {};
    ::stat(victim.c_str(), &st);
    const std::string old = "EVIL" + bytes.substr(4);
    const std::string fresh = bytes.substr(0, 4) + "#";
    const sw::plat::CopyRecord record{.pageName = fs::path(victim).filename().string(),
                                      .device = static_cast<std::uint64_t>(st.st_dev),
                                      .inode = static_cast<std::uint64_t>(st.st_ino),
                                      .owner = owner,
                                      .oldSize = old.size(),
                                      .newSize = fresh.size(),
                                      .oldHash = sw::plat::sha256Hex(old),
                                      .newHash = sw::plat::sha256Hex(fresh)};
    return sw::plat::encodeCopyRecord(record) + old + fresh;
}

TEST_P(PlantedCopy, IsReportedAndNeverWrittenOverAPage)
{
    const Plant& plant = GetParam();
    const struct passwd* nobody = ::getpwnam("nobody");
    if (plant.byAnotherUser && (::geteuid() != 0 || !nobody))
        GTEST_SKIP() << "needs root and the user nobody to plant a file as another user";
    TempDir dir;
    const std::string victimBytes = "root's page, no markers\n";
    dir.write("ins.txt", kMenu);
    dir.write("site/a.htm", victimBytes);
    const std::string victim = dir.file("site/a.htm");
    const std::string planted = dir.file("site/.a.htm.swold-Ab12Cd");
    const std::string outside = dir.file("outside/file");

    if (plant.byAnotherUser) {
        // The site's folder is a sticky one that everybody may write.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.file("site").c_str(), 01777), 0);
        dir.write("forged", forgedCopy(victim, victimBytes, nobody->pw_uid));
        ASSERT_EQ(::chmod(dir.file("forged").c_str(), 0644), 0);
        const std::string command = "setpriv --reuid=nobody --regid=nogroup --clear-groups cp '" + dir.file("forged") +
                                    "' '" + planted + "' 2>&1";
        if (std::system(command.c_str()) != 0)
            GTEST_SKIP() << "setpriv could not run cp as nobody";
        struct stat st {};
        ASSERT_EQ(::stat(planted.c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, nobody->pw_uid);
    } else {
        // A file of the run's own user outside the start folder, given a
        // second name beside the victim.
        dir.write("outside/file", forgedCopy(victim, victimBytes, ::geteuid()));
        fs::create_hard_link(outside, planted);
    }
    const std::string plantBytes = dir.read("site/.a.htm.swold-Ab12Cd");

    const sw::test::ProcessResult r =
        sw::test::runProcess(SW_CLI_PATH, {dir.file("site"), dir.file("ins.txt"), "<s>", "<e>", "*.htm"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(dir.read("site/a.htm"), victimBytes);
    EXPECT_EQ(dir.read("site/.a.htm.swold-Ab12Cd"), plantBytes) << "left as it was";
    EXPECT_NE(r.err.find(planted + ": " + sw::kLogLeftoverRefused1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(plant.byAnotherUser ? "owned by another user" : "it has other links"), std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedCopy,
                         ::testing::Values(Plant{"ByAnotherUserInAStickyFolder", true},
                                           Plant{"AsASecondLinkToAFileOutside", false}));

// A temporary file gets its page's owner, so one of another user's is ours
// beside that user's page, and not beside anybody else's.
TEST(PlantedTemp, IsRemovedOnlyBesideAPageOfItsOwner)
{
    const struct passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody to give files away";
    for (const bool pageOfNobody : {true, false}) {
        SCOPED_TRACE(pageOfNobody ? "beside a page of its owner" : "beside root's page");
        TempDir dir;
        dir.write("ins.txt", kMenu);
        dir.write("site/a.htm", "<s>old<e>");
        dir.write("site/.a.htm.swtmp-Ab12Cd", "<s>partial");
        const std::string temp = dir.file("site/.a.htm.swtmp-Ab12Cd");
        ASSERT_EQ(::chown(temp.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        if (pageOfNobody) {
            ASSERT_EQ(::chown(dir.file("site/a.htm").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        const sw::test::ProcessResult r =
            sw::test::runProcess(SW_CLI_PATH, {dir.file("site"), dir.file("ins.txt"), "<s>", "<e>", "*.htm"});
        EXPECT_EQ(r.status, pageOfNobody ? 0 : 1) << r.err;
        EXPECT_EQ(sw::test::fileExists(temp), !pageOfNobody);
        EXPECT_EQ(r.err.find(temp + ": " + sw::kLogLeftoverRefused1) != std::string::npos, !pageOfNobody) << r.err;
    }
}

} // namespace
