// A SHA-256 fed piece by piece: hex() is the digest in lower-case hex, empty
// when the system's library cannot compute it (a caller comparing digests
// must not take two empty ones for equal). libcrypto on POSIX, the system's
// cryptography provider on Windows.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace sw::plat {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view bytes);
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    bool m_ok;
};

std::string sha256Hex(std::string_view bytes);

} // namespace sw::plat
