#include "engine/pagedigest.h"

#ifdef SW_XXHASH_DISPATCH
// The library's own build picks the widest vectors the processor has (AVX2,
// AVX-512) when it first runs: every page's bytes pass through here.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#include <xxh_x86dispatch.h>
#else
#define XXH_INLINE_ALL
#include <xxhash.h>
#endif

#include "core/numbertext.h"
#include "os/sha256.h"

namespace sw {

namespace {

constexpr std::string_view kFastPrefix = "xxh3:";

std::string digestText(XXH128_hash_t hash)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    return std::string(kFastPrefix) + lowerHex(canonical.digest);
}

} // namespace

std::string pageDigest(std::string_view bytes) { return pageDigest(std::span(&bytes, 1)); }

std::string pageDigest(std::span<const std::string_view> pieces)
{
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    for (std::string_view piece : pieces)
        XXH3_128bits_update(&state, piece.data(), piece.size());
    return digestText(XXH3_128bits_digest(&state));
}

bool DigestedContents::matches(std::string_view recorded)
{
    if (recorded.starts_with(kFastPrefix)) {
        if (m_fast.empty())
            m_fast = pageDigest(m_contents);
        return recorded == m_fast;
    }
    if (recorded.size() != 64)
        return false;
    if (m_sha256.empty())
        m_sha256 = plat::sha256Hex(m_contents);
    // An empty digest (the library failed) matches nothing.
    return !m_sha256.empty() && recorded == m_sha256;
}

} // namespace sw
