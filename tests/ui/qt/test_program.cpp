// The real desktop program: a command-line run under the offscreen platform
// that ends by itself, SIGTERM, and the start without a display.
#include <gtest/gtest.h>

#include <csignal>

#include "core/jobsettings.h"
#include "os/registry.h"
#include "settings/jobstore.h"
#include "ui/qt/uitestsupport.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

class Program : public sw::uitest::WindowTest {};

TEST_F(Program, CommandLineRunEndsByItselfAndStoresNothing)
{
    const std::string insertFile = sw::uitest::makeSite(tmp);
    const std::string site = tmp.file("site");
    storeJob(sw::JobSettings{"/elsewhere/", "/ins.s.htm", "<!--s start-->", "<!--s end-->", {"*.txt"}});
    const std::string before = registryBytes();

    const auto r = sw::uitest::runProgram(
        SW_GUI_PATH, {site, insertFile, sw::uitest::kNavStart, sw::uitest::kNavEnd, "*.htm?", "*.php"},
        Env{{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", tmp.file("config")}}, 60000);

    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tmp.read("site/index.htm"), sw::uitest::pageAfter("index"));
    EXPECT_EQ(tmp.read("site/sub/page.html"), sw::uitest::pageAfter("page"));
    EXPECT_EQ(tmp.read("site/contact.php"), sw::uitest::pageAfter("contact"));
    EXPECT_EQ(tmp.read("site/notes.txt"), sw::uitest::pageBefore("notes"));
    EXPECT_EQ(registryBytes(), before);
}

TEST_F(Program, SigtermClosesTheWindowAsTheUserWouldAndSavesTheSettings)
{
    ASSERT_FALSE(sw::test::fileExists(registryPath));
    // bash starts the program, gives it time to open its window, and sends
    // the signal; its own status is the program's.
    const auto r = sw::uitest::runProgram(
        "/bin/bash", {"-c", "\"$0\" & pid=$!; sleep 2; kill -TERM $pid; wait $pid", SW_GUI_PATH},
        Env{{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", tmp.file("config")}}, 60000);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
    // The settings it opened with (the defaults) were saved at closing.
    ASSERT_TRUE(sw::test::fileExists(registryPath));
    const sw::JobSettings saved = storedJob();
    EXPECT_EQ(saved.masks, (std::vector<std::string>{"*.htm?", "*.php"}));
    EXPECT_EQ(saved.startMarker, "<!--mymenu start-->");
}

// A box that waits for the user does not keep SIGTERM from ending the
// program, and values only half loaded are never saved: a box from loading
// the settings, and a box of a command-line run (which saves nothing).
TEST_F(Program, SigtermEndsItWhateverBoxIsUpAndSavesNothingHalfLoaded)
{
    const std::string insertFile = sw::uitest::makeSite(tmp);
    const std::string site = tmp.file("site");
    const std::vector<std::string> job{site, insertFile, sw::uitest::kNavStart, sw::uitest::kNavEnd, "*.php"};
    const struct {
        const char* name;
        bool badSettings;     // the stored start folder has the wrong type: a load-error box
        bool lockedPage;      // the run finds a page held elsewhere: its message box
    } rows[] = {{"load-error box", true, false}, {"run's message box", false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        storeJob(sw::JobSettings{"/elsewhere/", "/ins.s.htm", "<!--s start-->", "<!--s end-->", {"*.txt"}});
        if (row.badSettings) {
            auto key = sw::plat::RegKey::openOrCreate(sw::kJobSettingsKey);
            key.setValue("StartDir", sw::plat::kRegDword, std::string("\x2a\0\0\0", 4));
        }
        const std::string before = registryBytes();
        std::optional<sw::test::LockHolder> lock;
        if (row.lockedPage)
            lock.emplace(tmp.file("site/contact.php"), /*exclusive=*/true);
        std::vector<std::string> args{"-c", "\"$0\" \"$@\" & pid=$!; sleep 2; kill -TERM $pid; wait $pid", SW_GUI_PATH};
        if (!row.badSettings)
            args.insert(args.end(), job.begin(), job.end());
        const auto r = sw::uitest::runProgram(
            "/bin/bash", args, Env{{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", tmp.file("config")}}, 20000);
        ASSERT_FALSE(r.timedOut) << "the box kept it open";
        EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
        EXPECT_EQ(registryBytes(), before);
    }
}

TEST_F(Program, WithoutADisplayItSaysSoInOneLine)
{
    const Env noDisplay{{"DISPLAY", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"QT_QPA_PLATFORM", std::nullopt},
                        {"XDG_CONFIG_HOME", tmp.file("config")}};
    // Also when a display is named but cannot be reached.
    const Env unreachable{{"DISPLAY", ":4711"}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_CONFIG_HOME", tmp.file("config")}};
    for (const Env& env : {noDisplay, unreachable}) {
        const auto r = sw::uitest::runProgram(SW_GUI_PATH, {"/", "/ins.a.htm", "<s>", "<e>"}, env, 30000);
        ASSERT_FALSE(r.timedOut);
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err; // exactly one line
        EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("splicewright-cli runs the same job without one"), std::string::npos) << r.err;
    }
    // Nothing ran, and nothing was stored.
    EXPECT_FALSE(sw::test::fileExists(registryPath));
}

TEST_F(Program, HelpAndVersionPrintAndEndWithoutADisplay)
{
    const Env noDisplay{{"DISPLAY", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"QT_QPA_PLATFORM", std::nullopt},
                        {"XDG_CONFIG_HOME", tmp.file("config")}};
    const struct {
        std::vector<std::string> args;
        const char* firstLine;
    } rows[] = {
        {{"--help"}, "usage: splicewright [START_DIR INSERT_FILE START_MARKER END_MARKER [MASK...]]"},
        {{"-h"}, "usage: splicewright [START_DIR INSERT_FILE START_MARKER END_MARKER [MASK...]]"},
        {{"--version"}, "splicewright " SW_TEST_VERSION},
    };
    for (const auto& row : rows) {
        const auto r = sw::uitest::runProgram(SW_GUI_PATH, row.args, noDisplay, 30000);
        ASSERT_FALSE(r.timedOut) << row.args[0];
        EXPECT_EQ(r.exitCode, 0) << row.args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "") << row.args[0];
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), row.firstLine) << row.args[0];
    }
    // Four arguments are a job even when the first reads like an option:
    // without a display, that is the one line saying so.
    const auto job = sw::uitest::runProgram(SW_GUI_PATH, {"--help", "/ins.a.htm", "<s>", "<e>"}, noDisplay, 30000);
    EXPECT_EQ(job.exitCode, 1);
    EXPECT_NE(job.err.find("no display"), std::string::npos) << job.err;
    EXPECT_FALSE(sw::test::fileExists(registryPath));
}

} // namespace
