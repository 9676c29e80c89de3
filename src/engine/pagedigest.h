// The digest an undo record keeps of a page's whole new contents, so that
// undo knows whether the page still holds exactly what the run wrote. It
// guards against edits made since, not against someone who can write the
// page anyway (such a person could put any contents there), so a fast
// 128-bit hash (XXH3) does: every full run hashes every page it replaces,
// and SHA-256 took an eighth of such a run's CPU. Records of earlier
// versions kept a SHA-256 (64 hex digits) and are still checked by it.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sw {

// "xxh3:" and 32 lower-case hex digits.
std::string pageDigest(std::string_view bytes);
// The same of the pieces one after the other; its state on the stack, with
// no allocation (it is made for every page a run replaces).
std::string pageDigest(std::span<const std::string_view> pieces);

// A page's contents, compared with the digests records keep: each kind is
// computed once, when a record of that kind first asks.
class DigestedContents {
public:
    explicit DigestedContents(std::string_view contents) : m_contents(contents) {}
    // Other contents, or the same ones changed in place.
    void reset(std::string_view contents)
    {
        m_contents = contents;
        m_fast.clear();
        m_sha256.clear();
    }
    // Whether the contents are those `recorded` was made of; false for a
    // digest of no kind known (or one that could not be computed).
    bool matches(std::string_view recorded);

private:
    std::string_view m_contents;
    std::string m_fast, m_sha256;
};

} // namespace sw
