// Wildcard masks with the Windows rules, on every operating system. A mask is
// first rewritten into an expression (DOS_STAR, DOS_QM, DOS_DOT), then the
// expression is matched case-insensitively against a whole name, in time
// linear in name length times expression length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sw::plat {

enum class MaskTokenKind { Literal, Star, Question, DosStar, DosQm, DosDot };

struct MaskToken {
    MaskTokenKind kind;
    char ch = 0; // for Literal only
    bool operator==(const MaskToken&) const = default;
};

using MaskExpression = std::vector<MaskToken>;

// Rewrites a mask as the Win32 layer does before the file system sees it.
MaskExpression compileMask(std::string_view mask);

// Matches an expression against a whole name ("..." rules for "..": it is
// matched as if it were ".").
bool matchExpression(const MaskExpression& expr, std::string_view name);

// compileMask + matchExpression.
bool matchesMask(std::string_view mask, std::string_view name);

// A mask compiled once, matched against many names. Every literal of the
// mask stands for one character of a name it matches, in the mask's order:
// a name that lacks them in that order is refused at once, as most names in
// a folder of a site are by most of its masks.
class WildcardMask {
public:
    explicit WildcardMask(std::string_view mask);
    bool matches(std::string_view name) const;

private:
    MaskExpression m_expr;
    std::string m_literals; // in upper case
};

} // namespace sw::plat
