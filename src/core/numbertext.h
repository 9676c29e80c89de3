// Numbers as text: counts as people read them (17631 as "17,631", whatever
// the locale, so that the window and the command-line tool say the same),
// and digests as lower-case hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sw {

inline std::string groupedNumber(std::uint64_t n)
{
    const std::string digits = std::to_string(n);
    std::string result;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            result += ',';
        result += digits[i];
    }
    return result;
}

inline std::string lowerHex(std::span<const unsigned char> bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const unsigned char byte : bytes) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

} // namespace sw
