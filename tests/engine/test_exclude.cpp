// Which paths the exclude patterns leave out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/exclude.h"

namespace {

TEST(ExcludeRules, NamesPathsAndFoldersAcross)
{
    const struct {
        const char* pattern;
        const char* path;
        bool folder;
        bool excluded; // by excludesPath for a file, excludesEntry for a folder
    } cases[] = {
        // A name anywhere, itself or as a folder on the way.
        {"node_modules", "node_modules", true, true},
        {"node_modules", "a/b/node_modules/x.htm", false, true},
        {"node_modules", "node_modulesx/x.htm", false, false},
        {"*.bak", "deep/er/page.bak", false, true},
        {"*.bak", "page.bak.htm", false, false},
        {"p?ge.htm", "page.htm", false, true},
        {"p?ge.htm", "pge.htm", false, false},
        // A path from the start folder; '*' stays within one folder.
        {"drafts/*.htm", "drafts/a.htm", false, true},
        {"drafts/*.htm", "drafts/sub/a.htm", false, false},
        {"drafts/*.htm", "x/drafts/a.htm", false, false},
        {"/drafts/*.htm", "drafts/a.htm", false, true},
        {"news/2019", "news/2019/a/b.htm", false, true},
        {"news/2019", "news/2019x/b.htm", false, false},
        // "**" spans any number of folders, none included.
        {"**/tmp/*.htm", "tmp/a.htm", false, true},
        {"**/tmp/*.htm", "a/b/c/tmp/a.htm", false, true},
        {"**/tmp/*.htm", "a/tmp/b/a.htm", false, false},
        {"docs/**/*.htm", "docs/a.htm", false, true},
        {"docs/**/*.htm", "docs/x/y/a.htm", false, true},
        {"docs/**", "docs/x/y/a.htm", false, true},
        // A trailing '/' takes folders only.
        {"_site/", "_site", true, true},
        {"_site/", "_site/a.htm", false, true},
        {"_site/", "_site", false, false},
        // Bytes as they are: case matters.
        {"*.BAK", "a.bak", false, false},
        {"*a*b*c", "xaxxbxxcxc", false, true},
        {"*a*b*c", "xaxxbxxcx", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.path);
        const sw::ExcludeRules rules(std::vector<std::string>{c.pattern});
        EXPECT_EQ(c.folder ? rules.excludesEntry(c.path, true) : rules.excludesPath(c.path), c.excluded);
    }
    EXPECT_TRUE(sw::ExcludeRules(std::vector<std::string>{"", "/"}).empty());
}

} // namespace
