/*
 * Digests a page's old and new bytes, notes them per path, and later refuses a page whose fresh
 * digests differ from those noted.
 */
#include "engine/writeplan.h"

#include "os/sha256.h"

namespace sw {

PageHashes hashPage(std::string_view bytes, std::span<const std::string_view> pieces)
{
    plat::Sha256 after;
    // Fed in order, the pieces hash as their joined text would: "ab" and "c" give the digest of
    // "abc".
    for (std::string_view piece : pieces)
        after.add(piece);
    return {plat::sha256Hex(bytes), after.hex()};
}

void WritePlan::add(const std::string& path, PageHashes hashes) { m_pages.insert_or_assign(path, std::move(hashes)); }

const char* WritePlan::refusal(const std::string& path, const PageHashes& now) const
{
    const auto it = m_pages.find(path);
    if (it == m_pages.end())
        return kLogNotPreviewed;
    // A digest that could not be computed proves nothing.
    const PageHashes& seen = it->second;
    if (now.before.empty() || now.after.empty() || now.before != seen.before || now.after != seen.after)
        return kLogChangedSincePreview;
    return nullptr;
}

} // namespace sw
