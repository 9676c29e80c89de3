/*
 * Blanks and sign are consumed first, then the prefix picks the hexadecimal or the decimal branch,
 * each of which writes value only once the whole text has passed. The throwing form wraps the
 * other, so both accept the same texts.
 */
#include "compat/strtoint.h"

#include <charconv>
#include <string>

#include "core/errors.h"

namespace sw {

bool TryStrToInt(std::string_view text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string_view rest = text.substr(i);

    std::size_t prefix = 0;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X'))
        prefix = 1;
    else if (rest.starts_with("0x") || rest.starts_with("0X"))
        prefix = 2;

    if (prefix > 0) {
        std::string_view digits = rest.substr(prefix);
        // Eight digits fill 32 bits exactly, so the conversion below cannot overflow.
        if (digits.empty() || digits.size() > 8)
            return false;
        std::uint32_t pattern = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pattern, 16);
        // from_chars stops at the first non-digit, so "$1G" is caught by end; a second sign, as in
        // "$-1", fails too.
        if (ec != std::errc() || end != digits.data() + digits.size())
            return false;
        // Negating in unsigned arithmetic keeps the 32-bit pattern rule for
        // "-$80000000" and the like.
        value = static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
        return true;
    }

    if (rest.empty())
        return false;
    // The negative side reaches one further: "-2147483648" passes, "2147483648" fails.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text
        // is.
        if (magnitude > limit)
            return false;
    }
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

std::int32_t StrToInt(std::string_view text)
{
    std::int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw AppError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

} // namespace sw
