// Counts as people read them: 17631 as "17,631", whatever the locale, so
// that the window and the command-line tool say the same.
#pragma once

#include <cstdint>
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

} // namespace sw
