// Conversion of a stored number to a 32-bit integer, accepting exactly:
// leading blanks (the blank character only); at most one sign, '+' or '-';
// then either decimal digits to the end, within the signed 32-bit range, or
// a hexadecimal prefix ("$", "x", "X", "0x", "0X") and one to eight
// hexadecimal digits to the end, taken as a signed 32-bit pattern (so
// "$FFFFFFFF" is -1). Anything else, trailing blanks included, fails.
#pragma once

#include <cstdint>
#include <string_view>

namespace sw {

// Stores the number in value and returns true, or returns false and leaves
// value alone.
bool TryStrToInt(std::string_view text, std::int32_t& value);

// The number; fails with AppError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

} // namespace sw
