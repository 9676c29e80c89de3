// The start-up decisions that need no window: the job from the command line
// and whether a display can be had.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "form/startup.h"

using sw::JobSettings;

namespace {

// Checks two start-up decisions by table, with no window and without touching the real
// environment. A command line counts only from five arguments on, the program name and four
// values, and even empty values count; with fewer, the job must stay as loaded. Arguments after
// the fifth replace the loaded masks as a whole, with order, duplicates and empty ones kept. The
// display check takes its environment through a lookup function, so each row can supply its own.
TEST(ApplyCommandLine, FollowsTheArgumentCount)
{
    const JobSettings loaded{"/s/", "/ins.a.htm", "<!--a start-->", "<!--a end-->", {"*.htm?", "*.php"}};
    struct Row {
        std::vector<std::string> args;
        bool runs;
        JobSettings expected;
    };
    const Row rows[] = {
        {{}, false, loaded},
        {{"sw"}, false, loaded},
        {{"sw", "/d"}, false, loaded},
        {{"sw", "/d", "/i", "<s>"}, false, loaded},
        {{"sw", "/d", "/i", "<s>", "<e>"}, true, {"/d", "/i", "<s>", "<e>", {"*.htm?", "*.php"}}},
        {{"sw", "/d", "/i", "<s>", "<e>", "*.txt"}, true, {"/d", "/i", "<s>", "<e>", {"*.txt"}}},
        {{"sw", "/d", "/i", "<s>", "<e>", "b", "a", "b", ""}, true, {"/d", "/i", "<s>", "<e>", {"b", "a", "b", ""}}},
        {{"sw", "", "", "", ""}, true, {"", "", "", "", {"*.htm?", "*.php"}}},
    };
    // Each row starts from a fresh copy of the loaded job, so a row that changes nothing must
    // still equal it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.size());
        JobSettings job = loaded;
        EXPECT_EQ(sw::applyCommandLine(row.args, job), row.runs);
        EXPECT_EQ(job, row.expected);
    }
}

TEST(DisplayLikelyAvailable, JudgesFromTheEnvironment)
{
    using Env = std::map<std::string, std::string>;
    // An empty DISPLAY counts as none. A named platform needs its own kind of display, so xcb with
    // only WAYLAND_DISPLAY fails, while in "wayland;xcb" one usable entry is enough. What follows
    // a colon does not change the outcome.
    const std::pair<Env, bool> rows[] = {
        {{}, false},
        {{{"DISPLAY", ""}}, false},
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"QT_QPA_PLATFORM", "xcb"}}, false},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "w"}}, false},
        {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":1"}}, false},
        {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1"}}, true},
        {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "w"}}, true},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true},
        {{{"QT_QPA_PLATFORM", "xcb:foo"}, {"DISPLAY", ":1"}}, true},
    };
    for (const auto& [env, available] : rows) {
        std::string trace;
        for (const auto& [k, v] : env)
            trace += k + "=" + v + " ";
        SCOPED_TRACE(trace);
        // Answers as getenv does, with null for a name that is not set. The pointer leads into
        // env, which outlives the call.
        EXPECT_EQ(sw::displayLikelyAvailable([&env](const char* name) -> const char* {
                      const auto it = env.find(name);
                      return it == env.end() ? nullptr : it->second.c_str();
                  }),
                  available);
    }
}

} // namespace
