/*
 * Compares two entries in three steps, each reached only when the one before ties: dot rank, then
 * bytes folded to upper case with the shorter name first, then raw bytes. filterFolder passes it
 * to std::sort, so it must stay a strict weak ordering.
 */
#include "compat/dirorder.h"

#include <algorithm>

namespace sw::plat {

bool isDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

namespace {

int dotRank(std::string_view name)
{
    if (name == ".")
        return 0;
    if (name == "..")
        return 1;
    return 2;
}

// Folding up rather than down decides where '_' (0x5F) falls: "ab" comes before "a_" because 'B'
// is 0x42, while folding down would reverse them.
constexpr unsigned char upperAscii(unsigned char c) noexcept
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

} // namespace

bool dirEntryBefore(const DirEntry& a, const DirEntry& b)
{
    const int ra = dotRank(a.name);
    const int rb = dotRank(b.name);
    if (ra != rb)
        return ra < rb;
    const std::size_t n = std::min(a.name.size(), b.name.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = upperAscii(static_cast<unsigned char>(a.name[i]));
        const auto cb = upperAscii(static_cast<unsigned char>(b.name[i]));
        if (ca != cb)
            return ca < cb;
    }
    if (a.name.size() != b.name.size())
        return a.name.size() < b.name.size();
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char x, char y) {
                                            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                        });
}

} // namespace sw::plat
