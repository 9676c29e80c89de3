// What a preview saw, so that the run after it writes exactly that. A run
// that writes nothing notes, for every page that would change, the SHA-256
// of its bytes and of the bytes a run would give it. A run given that plan
// writes a page only while both are still the ones noted: a page edited
// since, a page whose new text differs (the insert file changed), and a
// page the preview did not list are left alone, each with a Log line. A
// page whose new bytes equal its bytes is not written and needs no line.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sw {

inline constexpr const char* kLogChangedSincePreview =
    "ERR: The file or its new text changed since the preview. Nothing done...";
inline constexpr const char* kLogNotPreviewed = "ERR: The file was not in the preview. Nothing done...";

// Lower-case hex SHA-256 digests; empty when they could not be computed.
struct PageHashes {
    std::string before;
    std::string after;
};

// The digests of a page held whole and of its new contents in pieces.
PageHashes hashPage(std::string_view bytes, std::span<const std::string_view> pieces);

class WritePlan {
public:
    // A page seen again (under a second mask) keeps its latest digests.
    void add(const std::string& path, PageHashes hashes);
    // The Log line that leaves a page that would change as `now` says alone,
    // or nullptr when the plan lets it be written.
    const char* refusal(const std::string& path, const PageHashes& now) const;
    bool contains(const std::string& path) const { return m_pages.contains(path); }
    std::size_t size() const { return m_pages.size(); }
    bool empty() const { return m_pages.empty(); }

private:
    std::unordered_map<std::string, PageHashes> m_pages;
};

} // namespace sw
