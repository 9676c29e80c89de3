#include "compat/wildcard.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace sw::plat {

namespace {

constexpr unsigned char foldAscii(char c) noexcept
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
}

bool isWildcardStarOnly(const MaskExpression& expr)
{
    return expr.size() == 1 && expr[0].kind == MaskTokenKind::Star;
}

} // namespace

MaskExpression compileMask(std::string_view mask)
{
    const bool endedWithDot = !mask.empty() && mask.back() == '.';
    std::string_view stripped = mask;
    while (!stripped.empty() && (stripped.back() == '.' || stripped.back() == ' '))
        stripped.remove_suffix(1);

    MaskExpression expr;
    if (stripped == "*.*") {
        expr.push_back({MaskTokenKind::Star});
        return expr;
    }

    expr.reserve(stripped.size());
    for (std::size_t i = 0; i < stripped.size(); ++i) {
        const char c = stripped[i];
        // The neighbour is read from the stripped mask: a '*' whose '.' was
        // stripped off with a blank after it ("*. ") is a plain star.
        const char next = i + 1 < stripped.size() ? stripped[i + 1] : '\0';
        if (c == '?')
            expr.push_back({MaskTokenKind::DosQm});
        else if (c == '.' && (next == '?' || next == '*'))
            expr.push_back({MaskTokenKind::DosDot});
        else if (c == '*' && next == '.')
            expr.push_back({MaskTokenKind::DosStar});
        else if (c == '*')
            expr.push_back({MaskTokenKind::Star});
        else
            expr.push_back({MaskTokenKind::Literal, c});
    }
    if (endedWithDot && !expr.empty() && expr.back().kind == MaskTokenKind::Star)
        expr.back().kind = MaskTokenKind::DosStar;
    return expr;
}

// Dynamic programming over (token, name position): row i holds, for every
// position j, whether the tokens from i on match the name from j on. Each row
// needs only itself and the row after it, so time is O(tokens * length) and
// memory O(length); no input can make it backtrack.
bool matchExpression(const MaskExpression& expr, std::string_view name)
{
    if (name == "..")
        name = ".";
    if (isWildcardStarOnly(expr))
        return true;

    const std::size_t len = name.size();
    const std::size_t lastDot = name.rfind('.'); // npos when there is none
    const bool hasDot = lastDot != std::string_view::npos;

    // Names are short as a rule: keep the two rows on the stack then.
    constexpr std::size_t kStackLen = 512;
    unsigned char stackRows[2 * (kStackLen + 1)];
    std::vector<unsigned char> heapRows;
    unsigned char* rows = stackRows;
    if (len > kStackLen) {
        heapRows.resize(2 * (len + 1));
        rows = heapRows.data();
    }
    unsigned char* next = rows;            // row i + 1
    unsigned char* cur = rows + len + 1;   // row i
    std::fill(next, next + len + 1, 0);

    // Past the last token only the end of the name matches.
    next[len] = 1;

    for (std::size_t i = expr.size(); i-- > 0;) {
        const MaskToken& tok = expr[i];
        const bool lastToken = i + 1 == expr.size();
        for (std::size_t j = len + 1; j-- > 0;) {
            const bool atEnd = j == len;
            bool ok = false;
            switch (tok.kind) {
            case MaskTokenKind::Literal:
                ok = !atEnd && foldAscii(name[j]) == foldAscii(tok.ch) && next[j + 1];
                break;
            case MaskTokenKind::Question:
                ok = !atEnd && next[j + 1];
                break;
            case MaskTokenKind::Star:
                // Ends here, or swallows name[j] and goes on as a star.
                ok = next[j] || (!atEnd && cur[j + 1]);
                break;
            case MaskTokenKind::DosStar:
                // While a dot lies ahead, the run may end at the latest just
                // after the last dot.
                if (hasDot && j <= lastDot)
                    ok = next[j] || (j < lastDot ? cur[j + 1] : next[j + 1]);
                else
                    ok = next[j] || (!atEnd && cur[j + 1]);
                break;
            case MaskTokenKind::DosQm:
                if (atEnd)
                    ok = next[j];
                else if (name[j] != '.')
                    ok = next[j + 1];
                else if (!lastToken)
                    ok = next[j]; // a run of these is skipped at a dot
                else
                    ok = j + 1 == len; // the run ends the expression: consume the dot
                break;
            case MaskTokenKind::DosDot:
                if (atEnd)
                    ok = next[j];
                else
                    ok = name[j] == '.' && next[j + 1];
                break;
            }
            cur[j] = ok ? 1 : 0;
        }
        std::swap(cur, next);
    }
    return next[0] != 0;
}

bool matchesMask(std::string_view mask, std::string_view name)
{
    return matchExpression(compileMask(mask), name);
}

WildcardMask::WildcardMask(std::string_view mask) : m_expr(compileMask(mask))
{
    for (const MaskToken& token : m_expr)
        if (token.kind == MaskTokenKind::Literal)
            m_literals.push_back(static_cast<char>(foldAscii(token.ch)));
}

bool WildcardMask::matches(std::string_view name) const
{
    // ".." (matched as ".") holds all that "." does.
    std::size_t found = 0;
    for (std::size_t i = 0; i < name.size() && found < m_literals.size(); ++i)
        if (static_cast<char>(foldAscii(name[i])) == m_literals[found])
            ++found;
    return found == m_literals.size() && matchExpression(m_expr, name);
}

} // namespace sw::plat
