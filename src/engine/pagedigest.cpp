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

} // namespace

struct PageDigest::State {
    XXH3_state_t xxh;
};

PageDigest::PageDigest() : m_state(std::make_unique<State>()) { XXH3_128bits_reset(&m_state->xxh); }

PageDigest::~PageDigest() = default;

void PageDigest::add(std::string_view bytes) { XXH3_128bits_update(&m_state->xxh, bytes.data(), bytes.size()); }

std::string PageDigest::text() const
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&m_state->xxh));
    return std::string(kFastPrefix) + lowerHex(canonical.digest);
}

std::string pageDigest(std::string_view bytes)
{
    PageDigest digest;
    digest.add(bytes);
    return digest.text();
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
