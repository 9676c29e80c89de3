// The line rules over a byte buffer. appendSourceText and appendInsertText
// are the hot path of a run (every page passes through one of them), so they
// copy whole runs of bytes and only break a run where a line break has to
// change; a file that already uses CR LF throughout is appended in one piece.
#include "compat/textlines.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define SW_WIDE_VECTORS 1
#define SW_WIDE __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi2,bmi2,popcnt")))
#endif

namespace sw::plat {

namespace {

constexpr char kEofMark = '\x1A';

const char* findByte(const char* from, const char* end, char c)
{
    const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return hit ? static_cast<const char*>(hit) : end;
}

#ifdef __SSE2__
// The output of a vector conversion of bytes with no CR (below): room is
// kept past `dst` for one block's stores, which reach at most 64 bytes past
// where the block starts, and for the last 31 bytes to double. One LF in
// sixteen bytes is a guess at first (typical lines are longer); a text of
// shorter lines grows once to the bound of two bytes for every byte left.
constexpr std::size_t kLfRoom = 64;

char* beginLfExpansion(std::string& out, std::size_t size, char*& limit)
{
    const std::size_t oldSize = out.size();
    out.resize(oldSize + size + size / 16 + kLfRoom);
    limit = out.data() + out.size();
    return out.data() + oldSize;
}

// Room for the next block, `left` bytes still to come.
char* keepLfRoom(std::string& out, char* dst, char*& limit, std::size_t left)
{
    if (static_cast<std::size_t>(limit - dst) >= kLfRoom)
        return dst;
    const auto used = static_cast<std::size_t>(dst - out.data());
    out.resize(used + 2 * left + kLfRoom);
    limit = out.data() + out.size();
    return out.data() + used;
}

// The bytes left over from the blocks, one at a time, and the output cut
// to what was written.
void endLfExpansion(std::string& out, char* dst, const char* p, const char* const end)
{
    for (; p != end; ++p) {
        if (*p == '\n')
            *dst++ = '\r';
        *dst++ = *p;
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
}

// Appends bytes that hold no CR, each LF written as CR LF, as most pages of
// LF lines are, sixteen bytes at a time: a block is stored whole, and for
// each LF in it the CR goes in the LF's place and the block from the LF on
// is stored again one byte further. No load waits for a store; a call to
// memchr and one to memcpy a line took two to four times as long.
void appendLfsAsCrLf(const char* p, const char* const end, std::string& out)
{
    char* limit = nullptr;
    char* dst = beginLfExpansion(out, static_cast<std::size_t>(end - p), limit);
    const __m128i lf = _mm_set1_epi8('\n');
    for (;;) {
        dst = keepLfRoom(out, dst, limit, static_cast<std::size_t>(end - p));
        // A block's second loads start at its LFs: a whole block beyond it.
        if (end - p < 32)
            break;
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), block);
        auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
        std::size_t added = 0;
        while (lfs != 0) {
            const auto at = static_cast<std::size_t>(__builtin_ctz(lfs));
            lfs &= lfs - 1;
            dst[at + added] = '\r';
            ++added;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at + added),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
        }
        p += 16;
        dst += 16 + added;
    }
    endLfExpansion(out, dst, p, end);
}
#endif

#ifdef SW_WIDE_VECTORS
// Where the processor has AVX-512 with its byte expansion (VBMI2), the same
// 32 bytes at a time with no branch per LF: the bytes are spread out by
// one store each, every LF one place further on for the CR before it. The
// bits of `slots` stand two for each byte, for the CR that goes before it
// when it is an LF and for the byte itself; pext keeps the slots in use, so
// the expansion mask has a 0 at each CR's place, where '\r' stays.
SW_WIDE void appendLfsAsCrLfWide(const char* p, const char* const end, std::string& out)
{
    char* limit = nullptr;
    char* dst = beginLfExpansion(out, static_cast<std::size_t>(end - p), limit);
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m512i cr = _mm512_set1_epi8('\r');
    constexpr unsigned long long kBytes = 0xAAAAAAAAAAAAAAAAull; // the odd slots
    for (;;) {
        dst = keepLfRoom(out, dst, limit, static_cast<std::size_t>(end - p));
        if (end - p < 32)
            break;
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const auto lfs = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, lf)));
        const unsigned long long slots = _pdep_u64(lfs, ~kBytes) | kBytes;
        const unsigned long long keep = _pext_u64(kBytes, slots);
        _mm512_storeu_si512(dst, _mm512_mask_expand_epi8(cr, keep, _mm512_castsi256_si512(block)));
        p += 32;
        dst += 32 + _mm_popcnt_u32(lfs);
    }
    endLfExpansion(out, dst, p, end);
}

// allBreaksCrLf's test 64 bytes at a time.
SW_WIDE const char* crLfOnlyUpTo(const char* p, const char* const end, bool& crBefore)
{
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i lf = _mm512_set1_epi8('\n');
    unsigned long long before = crBefore ? 1 : 0;
    for (; end - p >= 64; p += 64) {
        const __m512i block = _mm512_loadu_si512(p);
        const unsigned long long crs = _mm512_cmpeq_epi8_mask(block, cr);
        const unsigned long long lfs = _mm512_cmpeq_epi8_mask(block, lf);
        if (((crs << 1) | before) != lfs) {
            crBefore = false;
            return nullptr;
        }
        before = crs >> 63;
    }
    crBefore = before != 0;
    return p;
}

bool wideVectorsThere()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

const bool g_wideVectorsThere = wideVectorsThere();
std::atomic<bool> g_wideVectors{g_wideVectorsThere};
#endif

// Appends `bytes` with every line break (LF, CR LF, lone CR) written as
// CR LF. Returns whether the bytes end with a line break; `anyCr`, when
// given, tells whether they hold a CR.
//
// The next CR and the next LF are each looked up only once they have been
// passed, so every byte is scanned at most twice in all. CR LF pairs are
// left in the run being scanned; the first break that must change switches
// to writing straight into the output's buffer.
bool appendWithCrLf(std::string_view bytes, std::string& out, bool* anyCr = nullptr)
{
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const bool endsWithBreak = !bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r');

    const char* cr = findByte(begin, end, '\r');
    if (anyCr)
        *anyCr = cr != end;
#ifdef SW_WIDE_VECTORS
    if (cr == end && g_wideVectors.load(std::memory_order_relaxed)) {
        appendLfsAsCrLfWide(begin, end, out);
        return endsWithBreak;
    }
#endif
#ifdef __SSE2__
    if (cr == end) {
        appendLfsAsCrLf(begin, end, out);
        return endsWithBreak;
    }
#endif
    const char* lf = findByte(begin, end, '\n');
    auto advance = [&](const char* next) {
        if (cr < next)
            cr = findByte(next, end, '\r');
        if (lf < next)
            lf = findByte(next, end, '\n');
    };
    auto isCrLf = [&](const char* brk) { return brk == cr && cr + 1 != end && cr[1] == '\n'; };

    // Skip the breaks that are CR LF already.
    const char* brk = std::min(cr, lf);
    while (brk != end && isCrLf(brk)) {
        advance(brk + 2);
        brk = std::min(cr, lf);
    }
    if (brk == end) {
        // Room for the CR LF that the insert text may add, so that adding
        // it does not make the string double its buffer.
        out.reserve(out.size() + bytes.size() + 2);
        out.append(begin, bytes.size());
        return endsWithBreak;
    }

    // Each remaining CR or LF may add a byte. Guess that one byte in
    // sixteen is one (typical text lines are longer); a file of very short
    // lines grows once to the bound of two bytes out for every byte left.
    // Counting first would cost another pass.
    const std::size_t oldSize = out.size();
    out.resize(oldSize + bytes.size() + static_cast<std::size_t>(end - brk) / 16 + 2);
    char* dst = out.data() + oldSize;
    char* limit = out.data() + out.size();
    const char* run = begin;
    auto room = [&](std::size_t need) {
        if (static_cast<std::size_t>(limit - dst) >= need)
            return;
        const auto used = static_cast<std::size_t>(dst - out.data());
        const auto rest = static_cast<std::size_t>(end - run);
        out.resize(used + 2 * rest + need + 2);
        dst = out.data() + used;
        limit = out.data() + out.size();
    };
    while (brk != end) {
        const char* next;
        if (isCrLf(brk)) {
            next = brk + 2; // stays part of the run
        } else {
            std::size_t len = static_cast<std::size_t>(brk - run);
            room(len + 2);
            std::memcpy(dst, run, len);
            dst += len;
            *dst++ = '\r';
            *dst++ = '\n';
            next = brk + 1;
            run = next;
        }
        advance(next);
        brk = std::min(cr, lf);
    }
    std::size_t len = static_cast<std::size_t>(end - run);
    room(len + 2);
    std::memcpy(dst, run, len);
    dst += len;
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return endsWithBreak;
}

// Whether every CR and LF of the bytes is part of a CR LF pair.
bool allBreaksCrLf(std::string_view bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
#ifdef __SSE2__
    // Sixteen bytes at a time, no call per line: the LFs must stand exactly
    // one after the CRs. A page of short lines took two memchr calls a line.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    unsigned crBefore = 0; // the byte before the block is a CR
#ifdef SW_WIDE_VECTORS
    if (g_wideVectors.load(std::memory_order_relaxed)) {
        bool wideCrBefore = false;
        p = crLfOnlyUpTo(p, end, wideCrBefore);
        if (!p)
            return false;
        crBefore = wideCrBefore ? 1 : 0;
    }
#endif
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)));
        const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
        if ((((crs << 1) | crBefore) & 0xFFFFu) != lfs)
            return false;
        crBefore = crs >> 15;
    }
    if (crBefore) {
        if (p == end || *p != '\n')
            return false;
        ++p;
    }
#endif
    for (;;) {
        const char* lf = findByte(p, end, '\n');
        // Every CR before this LF must be the one directly before it.
        const char* cr = findByte(p, lf, '\r');
        if (lf == end)
            return cr == end;
        if (lf == p || cr != lf - 1)
            return false;
        p = lf + 1;
    }
}

} // namespace

// A 0x1A as the very last byte is the old end-of-file mark, not text.
std::string_view withoutEofMark(std::string_view bytes)
{
    if (!bytes.empty() && bytes.back() == kEofMark)
        bytes.remove_suffix(1);
    return bytes;
}

const char* lastByte(const char* from, std::size_t size, char c)
{
#ifdef __GLIBC__
    return static_cast<const char*>(memrchr(from, c, size));
#else
    for (std::size_t i = size; i > 0; --i)
        if (from[i - 1] == c)
            return from + i - 1;
    return nullptr;
#endif
}

bool expandBareLfInPlace(std::string& bytes)
{
    if (std::memchr(bytes.data(), '\r', bytes.size()))
        return false;
    const std::size_t breaks = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    if (breaks == 0)
        return true;
    // Grow once, then move each line to its place from the back, so every
    // byte moves once and no second buffer is needed.
    const std::size_t oldSize = bytes.size();
    bytes.resize(oldSize + breaks);
    char* const base = bytes.data();
    std::size_t src = oldSize; // one past the unmoved bytes
    std::size_t dst = bytes.size();
    while (src > 0) {
        const char* hit = lastByte(base, src, '\n');
        const std::size_t lf = hit ? static_cast<std::size_t>(hit - base) : 0;
        const std::size_t lineStart = hit ? lf + 1 : 0;
        const std::size_t len = src - lineStart;
        dst -= len;
        std::memmove(base + dst, base + lineStart, len);
        if (!hit)
            break;
        base[--dst] = '\n';
        base[--dst] = '\r';
        src = lf;
    }
    return true;
}

std::size_t findBytes(std::string_view text, std::string_view pattern, std::size_t from)
{
    if (pattern.empty() || from > text.size())
        return std::string_view::npos;
#ifdef __GLIBC__
    // glibc's two-way search is the fastest at hand on long pages.
    const void* hit = ::memmem(text.data() + from, text.size() - from, pattern.data(), pattern.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
#else
    const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                                std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end()));
    return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
#endif
}

std::string_view asCrLf(std::string_view bytes, std::string& scratch, bool* onlyLfs)
{
    if (onlyLfs)
        *onlyLfs = false;
    if (allBreaksCrLf(bytes))
        return bytes;
    scratch.clear();
    bool anyCr = true;
    appendWithCrLf(bytes, scratch, &anyCr);
    if (onlyLfs)
        *onlyLfs = !anyCr;
    return scratch;
}

// Both walk a line at a time in effect, but sixteen bytes at a time where
// the bytes agree and hold no LF: a call to memchr and one to memcmp a
// line cost more than the comparison itself on pages of short lines.
std::pair<std::size_t, std::size_t> lfAsCrLfFront(std::string_view old, std::string_view now)
{
    const char* const a = old.data();
    const char* const b = now.data();
    const std::size_t na = old.size(), nb = now.size();
    std::size_t i = 0, j = 0;         // how far they agree
    std::size_t lineI = 0, lineJ = 0; // where the line in hand begins
    for (;;) {
#ifdef __SSE2__
        const __m128i lf = _mm_set1_epi8('\n');
        while (na - i >= 16 && nb - j >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
            const unsigned stop = (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu) |
                                  static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)));
            if (stop == 0) {
                i += 16;
                j += 16;
                continue;
            }
            const auto k = static_cast<std::size_t>(__builtin_ctz(stop));
            i += k;
            j += k;
            break;
        }
#endif
        while (i < na && j < nb && a[i] != '\n' && a[i] == b[j]) {
            ++i;
            ++j;
        }
        if (i == na)
            return {i, j};
        if (a[i] != '\n')
            return {lineI, lineJ}; // the line differs
        if (nb - j < 2 || b[j] != '\r' || b[j + 1] != '\n')
            return {i, j}; // the line agrees, its LF did not become CR LF
        i += 1;
        j += 2;
        lineI = i;
        lineJ = j;
    }
}

std::pair<std::size_t, std::size_t> lfAsCrLfBack(std::string_view old, std::string_view now)
{
    const char* const a = old.data();
    const char* const b = now.data();
    const std::size_t na = old.size(), nb = now.size();
    std::size_t i = na, j = nb;         // the stretches that agree begin here
    std::size_t lineI = na, lineJ = nb; // where the line in hand ends
    for (;;) {
#ifdef __SSE2__
        const __m128i lf = _mm_set1_epi8('\n');
        while (i >= 16 && j >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i - 16));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j - 16));
            const unsigned stop = (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu) |
                                  static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)));
            if (stop == 0) {
                i -= 16;
                j -= 16;
                continue;
            }
            // Just after the last byte of the block that stops the walk.
            const auto k = static_cast<std::size_t>(31 - __builtin_clz(stop));
            i -= 15 - k;
            j -= 15 - k;
            break;
        }
#endif
        while (i > 0 && j > 0 && a[i - 1] != '\n' && a[i - 1] == b[j - 1]) {
            --i;
            --j;
        }
        if (i == 0)
            return {na, nb - j};
        if (a[i - 1] != '\n')
            return {na - lineI, nb - lineJ}; // the line differs
        if (j < 2 || b[j - 1] != '\n' || b[j - 2] != '\r')
            return {na - i, nb - j}; // the line agrees, the LF before it did not become CR LF
        i -= 1;
        j -= 2;
        lineI = i;
        lineJ = j;
    }
}

std::size_t sourceTextTrim(std::string_view lastBytes)
{
    const std::string_view text = withoutEofMark(lastBytes);
    std::size_t trim = lastBytes.size() - text.size();
    if (text.ends_with("\r\n"))
        trim += 2;
    else if (text.ends_with('\n') || text.ends_with('\r'))
        trim += 1;
    return trim;
}

void SourceTextStream::feed(std::string_view bytes, std::string& out)
{
    if (bytes.empty())
        return;
    if (m_pendingCr) {
        out.append("\r\n", 2);
        if (bytes.front() == '\n')
            bytes.remove_prefix(1);
        m_pendingCr = false;
    }
    m_pendingCr = bytes.ends_with('\r');
    if (m_pendingCr)
        bytes.remove_suffix(1);
    appendWithCrLf(bytes, out);
}

void SourceTextStream::finish(std::string& out)
{
    if (m_pendingCr)
        out.append("\r\n", 2);
    m_pendingCr = false;
}

LineReader::LineReader(std::string_view bytes) : m_bytes(withoutEofMark(bytes)) {}

std::string_view LineReader::readLine()
{
    const std::size_t n = m_bytes.size();
    std::size_t i = m_pos;
    while (i < n && m_bytes[i] != '\r' && m_bytes[i] != '\n')
        ++i;
    std::string_view line = m_bytes.substr(m_pos, i - m_pos);
    if (i < n)
        i += (m_bytes[i] == '\r' && i + 1 < n && m_bytes[i + 1] == '\n') ? 2 : 1;
    m_pos = i;
    return line;
}

bool LineReader::eof() const noexcept { return m_pos >= m_bytes.size(); }

void appendSourceText(std::string_view bytes, std::string& out)
{
    // Lines joined by CR LF: the same as every break made CR LF with the
    // one break at the very end dropped.
    if (appendWithCrLf(withoutEofMark(bytes), out))
        out.resize(out.size() - 2);
}

void appendInsertText(std::string_view bytes, std::string& out)
{
    bytes = withoutEofMark(bytes);
    if (bytes.empty())
        return;
    if (!appendWithCrLf(bytes, out))
        out.append("\r\n", 2);
}

namespace testing {

bool useWideVectors(bool on)
{
#ifdef SW_WIDE_VECTORS
    g_wideVectors = on && g_wideVectorsThere;
    return g_wideVectors;
#else
    (void)on;
    return false;
#endif
}

} // namespace testing

} // namespace sw::plat
