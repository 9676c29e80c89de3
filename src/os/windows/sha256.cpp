// SHA-256 on Windows through the system's cryptography provider (bcrypt).
#include "os/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include "core/numbertext.h"

namespace sw::plat {

namespace {

// The context owns the provider and hash handles, while m_ok carries the outcome from step to
// step: add() feeds bytes only while it holds, and hex() gives the digest once, or an empty text
// after a failure.
constexpr ULONG kDigestSize = 32;

} // namespace

struct Sha256::Context {
    Context()
    {
        // Either failure leaves hash null, which the Sha256 constructor turns into m_ok; a
        // provider already opened is still closed by the destructor.
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            algorithm = nullptr;
        else if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)))
            hash = nullptr;
    }
    ~Context()
    {
        // The hash goes before the provider it was created from.
        if (hash)
            ::BCryptDestroyHash(hash);
        if (algorithm)
            ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) { m_ok = m_context->hash != nullptr; }

Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes)
{
    // The provider takes at most 4 GiB at a time.
    constexpr std::size_t kMost = 1u << 30;
    // 2.5 GiB goes in as 1, 1 and 0.5 GiB; empty input makes no call, and a failed piece ends the
    // loop.
    for (std::size_t at = 0; m_ok && at < bytes.size(); at += kMost) {
        const std::string_view part = bytes.substr(at, kMost);
        // The call takes a non-const pointer but only reads the input.
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(part.data()));
        m_ok = BCRYPT_SUCCESS(::BCryptHashData(m_context->hash, data, static_cast<ULONG>(part.size()), 0));
    }
}

std::string Sha256::hex()
{
    UCHAR digest[kDigestSize];
    if (!m_ok || !BCRYPT_SUCCESS(::BCryptFinishHash(m_context->hash, digest, kDigestSize, 0)))
        return {};
    m_ok = false; // finished: a second call has nothing to give
    return lowerHex(digest);
}

std::string sha256Hex(std::string_view bytes)
{
    Sha256 hash;
    hash.add(bytes);
    return hash.hex();
}

} // namespace sw::plat
