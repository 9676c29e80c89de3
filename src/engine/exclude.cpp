#include "engine/exclude.h"

namespace sw {

namespace {

std::vector<std::string_view> splitView(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (std::size_t from = 0;;) {
        const std::size_t slash = text.find('/', from);
        parts.push_back(text.substr(from, slash - from));
        if (slash == std::string_view::npos)
            return parts;
        from = slash + 1;
    }
}

// One name against one segment of a pattern: '*' and '?' never match a '/',
// and a name holds none.
bool matchName(std::string_view pattern, std::string_view name)
{
    // The last '*' seen and where in the name it began to match, so that a
    // mismatch retries from one byte further on: linear for one star,
    // never exponential.
    std::size_t p = 0, n = 0, star = std::string_view::npos, starAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starAt = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++starAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Segments of a pattern against segments of a path, "**" spanning any
// number of them (none included).
bool matchSegments(const std::vector<std::string>& pattern, std::size_t p, const std::vector<std::string_view>& path,
                   std::size_t n)
{
    for (; p < pattern.size(); ++p, ++n) {
        if (pattern[p] == "**") {
            for (std::size_t skip = n; skip <= path.size(); ++skip)
                if (matchSegments(pattern, p + 1, path, skip))
                    return true;
            return false;
        }
        if (n == path.size() || !matchName(pattern[p], path[n]))
            return false;
    }
    return n == path.size();
}

} // namespace

ExcludeRules::ExcludeRules(const std::vector<std::string>& patterns)
{
    for (std::string_view pattern : patterns) {
        Rule rule;
        if (pattern.ends_with('/')) {
            rule.foldersOnly = true;
            pattern.remove_suffix(1);
        }
        // Relative to the start folder whether or not it says so.
        while (pattern.starts_with('/'))
            pattern.remove_prefix(1);
        if (pattern.empty())
            continue;
        rule.byName = pattern.find('/') == std::string_view::npos;
        for (std::string_view segment : splitView(pattern))
            rule.segments.emplace_back(segment);
        m_rules.push_back(std::move(rule));
    }
}

bool ExcludeRules::excludesEntry(std::string_view relative, bool isFolder) const
{
    if (m_rules.empty())
        return false;
    const std::size_t slash = relative.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    std::vector<std::string_view> path;
    for (const Rule& rule : m_rules) {
        if (rule.foldersOnly && !isFolder)
            continue;
        if (rule.byName) {
            if (matchName(rule.segments.front(), name))
                return true;
            continue;
        }
        if (path.empty())
            path = splitView(relative);
        if (matchSegments(rule.segments, 0, path, 0))
            return true;
    }
    return false;
}

bool ExcludeRules::excludesPath(std::string_view relative) const
{
    if (m_rules.empty())
        return false;
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', slash + 1))
        if (excludesEntry(relative.substr(0, slash), true))
            return true;
    return excludesEntry(relative, false);
}

} // namespace sw
