// A registry value: a type number and its exact data bytes.
#pragma once

#include <cstdint>
#include <string>

namespace sw::plat {

// Type numbers as the registry numbers them (REG_SZ and so on; named
// differently so as not to clash with the system's macros). Any other number
// is valid too and is kept as it is.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

struct RegValue {
    std::uint32_t type = kRegNone;
    std::string data; // the exact bytes, terminating NULs included

    bool operator==(const RegValue&) const = default;
};

} // namespace sw::plat
