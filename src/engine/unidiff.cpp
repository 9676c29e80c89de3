#include "engine/unidiff.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "os/paths.h"

namespace sw {

namespace {

constexpr std::size_t kContext = 3;
// The edit search compares lines along at most this many diagonals per line
// of the region, within these limits; a region needing more edits is shown
// as replaced whole, which is as exact, only longer.
constexpr std::size_t kWorkBudget = 200'000'000;
constexpr std::ptrdiff_t kFewestEdits = 64;
constexpr std::ptrdiff_t kMostEdits = 1000;

// A line with its LF, when it has one.
using Line = std::string_view;

std::vector<Line> splitLines(std::string_view text)
{
    std::vector<Line> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

enum class Op : std::uint8_t { Keep, Remove, Add };

// Myers' greedy search for a shortest edit script of at most maxEdits
// edits: time in the lines times the edits, memory in the edits squared.
// False when every script is longer.
bool shortestEdits(const std::vector<Line>& a, const std::vector<Line>& b, std::ptrdiff_t maxEdits,
                   std::vector<Op>& ops)
{
    const auto n = static_cast<std::ptrdiff_t>(a.size());
    const auto m = static_cast<std::ptrdiff_t>(b.size());
    const std::ptrdiff_t maxD = std::min(maxEdits, n + m);
    const std::ptrdiff_t offset = maxD + 1;
    // v[offset + k]: the furthest x reached on diagonal k = x - y.
    std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * maxD + 3), 0);
    // After step d, v over the diagonals -d..d, for the way back.
    std::vector<std::vector<std::ptrdiff_t>> steps;
    auto at = [&](std::ptrdiff_t k) -> std::ptrdiff_t& { return v[static_cast<std::size_t>(offset + k)]; };
    for (std::ptrdiff_t d = 0; d <= maxD; ++d) {
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)])
                ++x, ++y;
            at(k) = x;
            if (x < n || y < m)
                continue;
            // Found: walk back from the end through the steps taken.
            std::vector<Op> reversed;
            for (std::ptrdiff_t e = d; e >= 0; --e) {
                const std::ptrdiff_t kk = x - y;
                std::ptrdiff_t prevK = 0, prevX = 0, prevY = -1;
                if (e > 0) {
                    const std::vector<std::ptrdiff_t>& before = steps[static_cast<std::size_t>(e - 1)];
                    auto was = [&](std::ptrdiff_t j) { return before[static_cast<std::size_t>(j + e - 1)]; };
                    prevK = (kk == -e || (kk != e && was(kk - 1) < was(kk + 1))) ? kk + 1 : kk - 1;
                    prevX = was(prevK);
                    prevY = prevX - prevK;
                }
                while (x > prevX && y > prevY) {
                    reversed.push_back(Op::Keep);
                    --x, --y;
                }
                if (e > 0) {
                    reversed.push_back(x == prevX ? Op::Add : Op::Remove);
                    x = prevX;
                    y = prevY;
                }
            }
            ops.assign(reversed.rbegin(), reversed.rend());
            return true;
        }
        steps.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    return false;
}

// "a/NAME" as patch reads it back: C-quoted when it holds a control
// character, a quote or a backslash, and followed by a tab when it holds a
// blank, so that the blank is not taken for the end of the name.
std::string headerName(std::string_view side, std::string_view name)
{
    const bool quote = std::any_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f || c == '"' || c == '\\';
    });
    std::string result;
    if (quote) {
        result += '"';
        result += side;
        for (char c : name) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                result += '\\';
                result += c;
            } else if (u < 0x20 || u == 0x7f) {
                const char octal[] = {'\\', static_cast<char>('0' + (u >> 6)), static_cast<char>('0' + ((u >> 3) & 7)),
                                      static_cast<char>('0' + (u & 7))};
                result.append(octal, sizeof octal);
            } else {
                result += c;
            }
        }
        result += '"';
    } else {
        result.assign(side);
        result.append(name);
    }
    if (name.find(' ') != std::string_view::npos)
        result += '\t';
    return result;
}

// A page's path relative to the start folder, with '/' between folders.
std::string belowStartDir(const std::string& path, std::string startDir)
{
    if (!startDir.empty() && startDir.back() != plat::kPathSeparator)
        startDir += plat::kPathSeparator;
    std::string relative = path.starts_with(startDir) ? path.substr(startDir.size()) : path;
    if constexpr (plat::kPathSeparator != '/') {
        for (char& c : relative)
            if (c == plat::kPathSeparator)
                c = '/';
    }
    return relative;
}

// "start,count" of a hunk; an empty range names the line before it.
std::string hunkRange(std::size_t linesBefore, std::size_t count)
{
    if (count == 0)
        return std::to_string(linesBefore) + ",0";
    std::string range = std::to_string(linesBefore + 1);
    if (count != 1) {
        range += ',';
        range += std::to_string(count);
    }
    return range;
}

} // namespace

std::string unifiedDiff(std::string_view name, std::string_view before, std::string_view after)
{
    std::string out;
    if (before == after)
        return out;
    auto put = [&out](std::string_view text) { out.append(text); };
    // The common head, cut back to a line start, then up to three lines
    // more for context.
    const std::size_t same = static_cast<std::size_t>(
        std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first - before.begin());
    const std::size_t lastBreak = same == 0 ? std::string_view::npos : before.rfind('\n', same - 1);
    const std::size_t head = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
    std::size_t from = head;
    for (std::size_t i = 0; i < kContext && from > 0; ++i) {
        const std::size_t lf = from < 2 ? std::string_view::npos : before.rfind('\n', from - 2);
        from = lf == std::string_view::npos ? 0 : lf + 1;
    }

    // The common tail after the head, cut forward to a line start in both
    // texts, then up to three lines of it for context.
    const std::size_t tailRoom = std::min(before.size(), after.size()) - head;
    std::size_t tail = 0;
    while (tail < tailRoom && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    auto startsLine = [head](std::string_view text, std::size_t pos) { return pos == head || text[pos - 1] == '\n'; };
    if (tail > 0 && !(startsLine(before, before.size() - tail) && startsLine(after, after.size() - tail))) {
        const std::string_view tailText = before.substr(before.size() - tail);
        const std::size_t lf = tailText.find('\n');
        tail = lf == std::string_view::npos ? 0 : tail - (lf + 1);
    }
    std::size_t tailContext = 0;
    std::size_t tailContextLines = 0;
    for (; tailContextLines < kContext && tailContext < tail; ++tailContextLines) {
        const std::size_t lf = before.find('\n', before.size() - tail + tailContext);
        tailContext = lf == std::string_view::npos ? tail : lf + 1 - (before.size() - tail);
    }

    const std::size_t linesBefore = static_cast<std::size_t>(std::count(before.begin(), before.begin() + from, '\n'));
    const std::size_t headContextLines =
        static_cast<std::size_t>(std::count(before.begin() + from, before.begin() + head, '\n'));
    const std::vector<Line> a = splitLines(before.substr(from, before.size() - tail + tailContext - from));
    const std::vector<Line> b = splitLines(after.substr(from, after.size() - tail + tailContext - from));

    std::vector<Op> ops;
    const std::size_t lines = a.size() + b.size();
    const auto maxEdits = static_cast<std::ptrdiff_t>(
        std::clamp<std::size_t>(kWorkBudget / (lines + 1), kFewestEdits, kMostEdits));
    if (!shortestEdits(a, b, maxEdits, ops)) {
        ops.assign(headContextLines, Op::Keep);
        ops.insert(ops.end(), a.size() - headContextLines - tailContextLines, Op::Remove);
        ops.insert(ops.end(), b.size() - headContextLines - tailContextLines, Op::Add);
        ops.insert(ops.end(), tailContextLines, Op::Keep);
    }

    // Hunks: each change with up to three kept lines around it; changes
    // that close together share one hunk.
    struct Hunk {
        std::size_t begin, end;
    };
    std::vector<Hunk> hunks;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (ops[i] == Op::Keep)
            continue;
        const std::size_t begin = i >= kContext ? i - kContext : 0;
        std::size_t last = i;
        while (last + 1 < ops.size() && ops[last + 1] != Op::Keep)
            ++last;
        const std::size_t end = std::min(ops.size(), last + 1 + kContext);
        if (!hunks.empty() && begin <= hunks.back().end)
            hunks.back().end = end;
        else
            hunks.push_back({begin, end});
        i = last;
    }

    put("--- " + headerName("a/", name) + "\n+++ " + headerName("b/", name) + "\n");
    std::size_t op = 0, ia = 0, ib = 0;
    for (const Hunk& h : hunks) {
        for (; op < h.begin; ++op) {
            ia += ops[op] != Op::Add;
            ib += ops[op] != Op::Remove;
        }
        const auto adds = static_cast<std::size_t>(std::count(ops.begin() + h.begin, ops.begin() + h.end, Op::Add));
        const auto removes =
            static_cast<std::size_t>(std::count(ops.begin() + h.begin, ops.begin() + h.end, Op::Remove));
        const std::size_t length = h.end - h.begin;
        put("@@ -" + hunkRange(linesBefore + ia, length - adds) + " +" + hunkRange(linesBefore + ib, length - removes) +
            " @@\n");
        for (; op < h.end; ++op) {
            const Line& line = ops[op] == Op::Add ? b[ib] : a[ia];
            put(ops[op] == Op::Keep ? " " : ops[op] == Op::Remove ? "-" : "+");
            put(line);
            if (!line.ends_with('\n'))
                put("\n\\ No newline at end of file\n");
            ia += ops[op] != Op::Add;
            ib += ops[op] != Op::Remove;
        }
    }
    return out;
}

std::string pageDiff(const std::string& startDir, const std::string& path, std::string_view before,
                     std::string_view after)
{
    return unifiedDiff(belowStartDir(path, startDir), before, after);
}

std::string largePageDiff(const std::string& startDir, const std::string& path)
{
    const std::string name = belowStartDir(path, startDir);
    return "Files a/" + name + " and b/" + name + " differ (too large to show)\n";
}

} // namespace sw
