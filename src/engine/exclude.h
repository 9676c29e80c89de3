// Patterns that leave files and folders out of a run. A pattern without '/'
// matches the name of a file or folder anywhere under the start folder
// ("node_modules", "*.bak"); one with '/' matches the path relative to the
// start folder ("drafts/*.htm", "news/2019"), where "**" spans any number of
// folders. '*' stands for any run of bytes but '/', '?' for one such byte;
// everything else is compared byte for byte. A trailing '/' makes a pattern
// match folders only. A folder that is left out is not entered at all, so
// nothing inside it is in the run either.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sw {

class ExcludeRules {
public:
    ExcludeRules() = default;
    explicit ExcludeRules(const std::vector<std::string>& patterns);
    bool empty() const noexcept { return m_rules.empty(); }

    // Whether the entry with this path relative to the start folder ('/'
    // between folders, no leading '/') is left out; its folders are taken
    // as entered already.
    bool excludesEntry(std::string_view relative, bool isFolder) const;
    // Whether a file at this relative path is left out, itself or by one of
    // the folders on the way to it.
    bool excludesPath(std::string_view relative) const;

private:
    struct Rule {
        std::vector<std::string> segments; // split at '/'
        bool byName = false;               // no '/' in the pattern
        bool foldersOnly = false;          // it ended with '/'
    };
    std::vector<Rule> m_rules;
};

} // namespace sw
