/*
 * Hashes the given bytes with SHA-256 through the system's CNG library and returns 64 lowercase
 * hex digits, or an empty string when a step fails. A failed step skips those after it, but the
 * handles are still closed.
 */
#include "os/digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

namespace sw::plat {

std::string sha256Hex(std::string_view bytes)
{
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return {};
    unsigned char digest[32];
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
    // One call takes at most a ULONG's worth.
    for (std::string_view rest = bytes; ok && !rest.empty();) {
        const std::size_t n = std::min<std::size_t>(rest.size(), 1u << 30);
        ok = BCRYPT_SUCCESS(::BCryptHashData(
            hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), static_cast<ULONG>(n), 0));
        rest.remove_prefix(n);
    }
    // Empty input skips the loop and still gets a digest, that of no bytes.
    ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash)
        ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(alg, 0);
    if (!ok)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        // High half first: 0xA7 becomes "a7".
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

} // namespace sw::plat
