#include "engine/journal.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <span>

#include "compat/textlines.h"
#include "core/errors.h"
#include "engine/pagedigest.h"
#include "os/batchsync.h"
#include "os/oserror.h"
#include "os/sha256.h"
#include "os/paths.h"

namespace sw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "splicewright undo journal 1\n";
constexpr std::string_view kSuffix = ".journal";
constexpr std::size_t kHeadRead = 64u << 10; // holds the longest start folder

std::string journalFolder(const std::string& stateFolder) { return stateFolder + plat::kPathSeparator + "journal"; }

// The start folder as every journal names it, whatever way the run was
// given it.
std::string absoluteFolder(const std::string& startDir)
{
    // The result is compared as text in lastJournalRun, so writer and reader both come through
    // here. Normalizing is lexical: from "/home/u", the folder "site/../site/" becomes
    // "/home/u/site", and links are not resolved.
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(startDir), ec).lexically_normal();
    if (!p.has_filename() && p != p.root_path())
        p = p.parent_path(); // "a/b/" as "a/b"
    return p.string();
}

// The journals in the folder, oldest first, with their sizes.
std::vector<std::pair<std::string, std::uint64_t>> journalsIn(const std::string& folder)
{
    std::vector<std::pair<std::string, std::uint64_t>> files;
    std::error_code ec;
    // A folder that is missing or cannot be read yields an empty list, and an error midway ends
    // the walk with what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(kSuffix) || !it->is_regular_file(ec))
            continue;
        const std::uintmax_t size = it->file_size(ec);
        // A journal whose size cannot be read counts as 0 bytes but still counts as a run.
        files.emplace_back(it->path().string(), ec ? 0 : size);
        ec.clear();
    }
    // Sorting by path is sorting by age, because the names begin with a zero-padded time.
    std::sort(files.begin(), files.end());
    return files;
}

// Drops the oldest journals (never `keep`) until at most `runs` remain and
// they take at most kJournalMaxBytes.
void prune(const std::string& folder, std::size_t runs, const std::string& keep)
{
    auto files = journalsIn(folder);
    std::uint64_t total = 0;
    for (const auto& f : files)
        total += f.second;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Counts the files from i on. With 5 journals and runs = 3, i = 0 and i = 1 are removed
        // and i = 2 stops the loop with 3 left, provided the total size also fits.
        const std::size_t left = files.size() - i;
        if (left <= runs && total <= kJournalMaxBytes)
            break;
        // Its size stays in the total, so a current journal that alone exceeds the limit costs the
        // older ones but survives itself.
        if (files[i].first == keep)
            continue;
        std::error_code ec;
        fs::remove(files[i].first, ec); // one another process still writes goes when it closes
        total -= files[i].second;
    }
}

// A name that sorts by the time the run began, unique across processes.
std::string newJournalName()
{
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::string time = std::to_string(now);
    // Padding to 20 digits makes text order equal number order: a 19-digit nanosecond count gets
    // one leading zero.
    time.insert(0, time.size() < 20 ? 20 - time.size() : 0, '0');
    std::random_device random;
    // The counter separates names made by this process at the same clock reading; the random
    // number separates processes.
    return time + "-" + std::to_string(counter++) + "-" + std::to_string(random()) + std::string(kSuffix);
}

std::string number(std::uint64_t n) { return std::to_string(n); }

// Reads a record's header line "TAG n n ... [word word]" at `at`.
struct Reader {
    std::string_view data;
    std::size_t at = 0;

    bool line(std::vector<std::string_view>& words)
    {
        const std::size_t end = data.find('\n', at);
        if (end == std::string_view::npos)
            return false;
        words.clear();
        std::string_view rest = data.substr(at, end - at);
        at = end + 1;
        while (!rest.empty()) {
            const std::size_t space = rest.find(' ');
            words.push_back(rest.substr(0, space));
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        return !words.empty();
    }
    bool skip(std::uint64_t n)
    {
        if (n > data.size() - at)
            return false;
        at += static_cast<std::size_t>(n);
        return true;
    }
    bool bytes(std::uint64_t n, std::string& out)
    {
        if (n > data.size() - at)
            return false;
        out.assign(data.substr(at, static_cast<std::size_t>(n)));
        at += static_cast<std::size_t>(n);
        return true;
    }
};

bool toNumber(std::string_view word, std::uint64_t& n)
{
    // The whole word must be digits and fit 64 bits: "12x", an empty word and an overflowing
    // number are all refused.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    return ec == std::errc() && end == word.data() + word.size();
}

// The journal's start folder, and its records up to the first that is not
// whole (a crash in its write).
bool readJournal(const std::string& file, std::string& startDir, std::vector<JournalEntry>* entries)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string data;
    if (entries) {
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        // The start folder only: the head of a journal that may be large.
        data.resize(kHeadRead);
        in.read(data.data(), static_cast<std::streamsize>(data.size()));
        data.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!data.starts_with(kMagic))
        return false;
    Reader r{data, kMagic.size()};
    std::vector<std::string_view> w;
    std::uint64_t n = 0;
    if (!r.line(w) || w.size() != 2 || w[0] != "S" || !toNumber(w[1], n) || !r.bytes(n, startDir))
        return false;
    if (!entries)
        return true;
    while (r.line(w)) {
        JournalEntry e;
        // afterSize: the new middle, which journals of an earlier version
        // kept and undo never needs.
        std::uint64_t pathSize = 0, beforeSize = 0, afterSize = 0;
        ConvertedEnds& c = e.converted;
        if (w[0] == "L" && w.size() == 2 && toNumber(w[1], pathSize) && r.bytes(pathSize, e.path)) {
            e.kept = false;
        } else if (w[0] == "C") {
            if (!(w.size() == 11 && toNumber(w[1], pathSize) && toNumber(w[2], e.head) && toNumber(w[3], e.tail) &&
                  toNumber(w[4], beforeSize) && toNumber(w[5], c.frontOld) && toNumber(w[6], c.frontNew) &&
                  toNumber(w[7], c.backOld) && toNumber(w[8], c.backNew) && r.bytes(pathSize, e.path) &&
                  r.bytes(beforeSize, e.before)))
                break;
            c.middleHash = std::string(w[9]);
            e.afterHash = std::string(w[10]);
        } else if (!(w[0] == "P" && w.size() == 8 && toNumber(w[1], pathSize) && toNumber(w[2], e.head) &&
                     toNumber(w[3], e.tail) && toNumber(w[4], beforeSize) && toNumber(w[5], afterSize) &&
                     r.bytes(pathSize, e.path) && r.bytes(beforeSize, e.before) && r.skip(afterSize))) {
            break;
        } else {
            // "-": no digest of the old contents (earlier versions kept one).
            if (w[6] != "-")
                e.beforeHash = std::string(w[6]);
            e.afterHash = std::string(w[7]);
        }
        entries->push_back(std::move(e));
    }
    return true;
}

} // namespace

namespace {

// How many bytes at the start of `a` and `b` (`n` each) are equal: long
// runs by memcmp, the last stretch a byte at a time.
std::size_t equalHead(const char* a, const char* b, std::size_t n)
{
    if (a == b)
        return n; // a stretch of the new contents that views the old bytes where they lie
    constexpr std::size_t kBlock = 64;
    std::size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a + i, b + i, kBlock) == 0)
        i += kBlock;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// The same for the `n` bytes that end at `aEnd` and `bEnd`, from the end.
std::size_t equalTail(const char* aEnd, const char* bEnd, std::size_t n)
{
    if (aEnd == bEnd)
        return n;
    constexpr std::size_t kBlock = 64;
    std::size_t i = 0;
    while (i + kBlock <= n && std::memcmp(aEnd - i - kBlock, bEnd - i - kBlock, kBlock) == 0)
        i += kBlock;
    while (i < n && aEnd[-1 - static_cast<std::ptrdiff_t>(i)] == bEnd[-1 - static_cast<std::ptrdiff_t>(i)])
        ++i;
    return i;
}

// Middles shorter than this are kept whole: looking for converted
// stretches would cost more than it saves.
constexpr std::size_t kConvertAbove = 256;
constexpr std::size_t kKeepWalkBuffer = 1u << 20;

// `bytes` with every CR LF made LF.
void appendWithLf(std::string_view bytes, std::string& out)
{
    while (!bytes.empty()) {
        const std::size_t crlf = bytes.find("\r\n");
        if (crlf == std::string_view::npos) {
            out.append(bytes);
            return;
        }
        out.append(bytes.substr(0, crlf)).push_back('\n');
        bytes.remove_prefix(crlf + 2);
    }
}

} // namespace

JournalChange journalChange(std::string_view before, std::span<const std::string_view> after, bool breaksConverted,
                            const LfOnlyEnds& known)
{
    JournalChange c;
    // The new contents stay in their pieces: joining them would copy every
    // page a run replaces.
    std::size_t afterSize = 0;
    for (std::string_view piece : after)
        afterSize += piece.size();
    c.afterHash = pageDigest(after);
    const std::size_t shorter = std::min(before.size(), afterSize);
    std::size_t head = 0;
    for (std::string_view piece : after) {
        const std::size_t n = std::min(piece.size(), shorter - head);
        const std::size_t same = equalHead(before.data() + head, piece.data(), n);
        head += same;
        if (same < piece.size())
            break; // they differ here, or the shorter one ends
    }
    // Head and tail may not overlap in the shorter contents.
    std::size_t tail = 0;
    for (auto piece = after.rbegin(); piece != after.rend() && tail < shorter - head; ++piece) {
        const std::size_t n = std::min(piece->size(), shorter - head - tail);
        const std::size_t same =
            equalTail(before.data() + before.size() - tail, piece->data() + piece->size(), n);
        tail += same;
        if (same < piece->size())
            break;
    }
    c.head = head;
    c.tail = tail;
    c.before = before.substr(head, before.size() - head - tail);
    if (breaksConverted && c.before.size() > kConvertAbove && c.before.find('\n') != std::string_view::npos) {
        // The stretches are looked for up to the very ends: a tail both share
        // may begin with the LF of a CR LF made from an LF. Those known to
        // hold only LFs made CR LF need no walking and no copy: they agree
        // line for line, so a walk would only pass through them (the head
        // stops at the front one's first LF). Known or walked, every CR LF
        // they hold in the new bytes stands for an LF of the old ones, and
        // none spans where they meet (a marker, which holds no break).
        const std::string_view old = before.substr(head);
        const std::size_t nowSize = afterSize - head;
        std::size_t frontOld = 0, frontNew = 0, backOld = known.backOld, backNew = known.backNew;
        if (known.frontOld > head && known.frontNew > head) {
            frontOld = known.frontOld - head;
            frontNew = known.frontNew - head;
        }
        if (frontOld + backOld > old.size() || frontNew + backNew > nowSize)
            backOld = backNew = 0;
        // The new bytes between them in one piece, to be walked beside the
        // old ones; kept for the thread's next page, unless a large one made
        // it large.
        thread_local std::string now;
        struct Trim {
            ~Trim()
            {
                if (now.capacity() > kKeepWalkBuffer)
                    std::string().swap(now);
            }
        } trim;
        now.clear();
        const std::size_t from = head + frontNew, to = afterSize - backNew;
        now.reserve(to - from);
        std::size_t at = 0;
        for (std::string_view piece : after) {
            const std::size_t begin = std::max(at, from), end = std::min(at + piece.size(), to);
            if (begin < end)
                now.append(piece.substr(begin - at, end - begin));
            at += piece.size();
        }
        const std::string_view oldBetween = old.substr(frontOld, old.size() - frontOld - backOld);
        const auto [walkedOld, walkedNew] = plat::lfAsCrLfFront(oldBetween, now);
        frontOld += walkedOld;
        frontNew += walkedNew;
        const auto [backWalkedOld, backWalkedNew] =
            plat::lfAsCrLfBack(oldBetween.substr(walkedOld), std::string_view(now).substr(walkedNew));
        backOld += backWalkedOld;
        backNew += backWalkedNew;
        const std::size_t kept = old.size() - frontOld - backOld;
        if (frontOld + backOld > kConvertAbove && kept < c.before.size()) {
            c.tail = 0;
            c.converted = {frontOld, frontNew, backOld, backNew, pageDigest(old)};
            c.before = old.substr(frontOld, kept);
        }
    }
    return c;
}

JournalEntry journalEntry(std::string path, std::string_view before, std::span<const std::string_view> after,
                          bool breaksConverted, const LfOnlyEnds& known)
{
    JournalChange c = journalChange(before, after, breaksConverted, known);
    JournalEntry e;
    e.path = std::move(path);
    e.head = c.head;
    e.tail = c.tail;
    e.before.assign(c.before);
    e.converted = std::move(c.converted);
    e.afterHash = std::move(c.afterHash);
    return e;
}

JournalEntry journalEntry(std::string path, std::string_view before, std::string_view after)
{
    return journalEntry(std::move(path), before, std::span<const std::string_view>(&after, 1));
}

std::optional<std::string> contentsBefore(const JournalEntry& entry, std::string_view current)
{
    const ConvertedEnds& c = entry.converted;
    if (entry.head + entry.tail + c.frontNew + c.backNew > current.size())
        return std::nullopt;
    const auto head = static_cast<std::size_t>(entry.head);
    const auto tail = static_cast<std::size_t>(entry.tail);
    const std::string_view middle = current.substr(head, current.size() - head - tail);
    std::string old;
    old.reserve(head + c.frontOld + entry.before.size() + c.backOld + tail);
    old.append(current.substr(0, head));
    appendWithLf(middle.substr(0, static_cast<std::size_t>(c.frontNew)), old);
    old.append(entry.before);
    appendWithLf(middle.substr(middle.size() - static_cast<std::size_t>(c.backNew)), old);
    old.append(current.substr(current.size() - tail));
    return old;
}

bool holdsOldContents(const JournalEntry& entry, std::string_view current)
{
    if (!entry.beforeHash.empty())
        return plat::sha256Hex(current) == entry.beforeHash;
    const ConvertedEnds& c = entry.converted;
    const std::uint64_t middle = c.frontOld + entry.before.size() + c.backOld;
    if (current.size() != entry.head + middle + entry.tail)
        return false;
    const std::string_view old = current.substr(static_cast<std::size_t>(entry.head), static_cast<std::size_t>(middle));
    if (c.any())
        return pageDigest(old) == c.middleHash;
    return old == entry.before;
}

RunJournal::RunJournal(const std::string& stateFolder, const std::string& startDir)
{
    if (stateFolder.empty())
        throw AppError(std::string(kMsgNoJournal) + "no home folder to keep it in");
    const std::string folder = journalFolder(stateFolder);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw AppError(kMsgNoJournal + folder + " (" + ec.message() + ")");
    prune(folder, kJournalMaxRuns - 1, {});
    m_file = folder + plat::kPathSeparator + newJournalName();
    m_prefix = startDir;
    if (!m_prefix.empty() && m_prefix.back() != plat::kPathSeparator)
        m_prefix += plat::kPathSeparator;
    const std::string start = absoluteFolder(startDir);
    const std::string header = std::string(kMagic) + "S " + number(start.size()) + "\n" + start;
    const std::string_view piece = header;
    // Made durable with the first records (sync): no page is replaced
    // before, and a run that replaces none, as most reruns, waits for no
    // disk on its account.
    int err = plat::createNewFile(m_file, m_handle);
    if (!err)
        err = plat::writePieces(m_handle, std::span(&piece, 1), 0, plat::FaultPoint::JournalWrite);
    m_size = header.size();
    if (err) {
        m_handle.reset();
        fs::remove(m_file, ec);
        throw AppError(kMsgNoJournal + m_file + " (" + plat::osErrorText(err) + ")");
    }
}

RunJournal::~RunJournal()
{
    {
        const std::lock_guard lock(m_queueMutex);
        m_quit = true;
        m_queued.notify_one();
    }
    if (m_appender.joinable())
        m_appender.join();
    m_handle.reset();
    std::error_code ec;
    if (!m_any)
        fs::remove(m_file, ec);
    else
        prune(folder(), kJournalMaxRuns, m_file);
}

std::string RunJournal::folder() const { return plat::folderPart(m_file); }

RunJournal::Ticket RunJournal::enqueue(std::string record)
{
    std::vector<std::string> written; // freed once the lock is let go
    std::unique_lock lock(m_queueMutex);
    // A record larger than the bound goes alone.
    auto room = [&] { return m_queuedBytes == 0 || m_queuedBytes + record.size() <= kJournalQueuedBytes; };
    if (!room()) {
        ++m_roomWaiters;
        wakeAppender();
        m_appended.wait(lock, room);
        --m_roomWaiters;
    }
    written.swap(m_written);
    m_queuedBytes += record.size();
    m_records.push_back(std::move(record));
    const Ticket ticket = ++m_lastQueued;
    if (!m_appender.joinable())
        m_appender = std::thread([this] { appendWork(); });
    // Waking the appender for every record would cost more than its write.
    if (m_queuedBytes >= kJournalWakeBytes)
        wakeAppender();
    return ticket;
}

void RunJournal::wakeAppender()
{
    if (m_appenderWaiting) {
        m_appenderWaiting = false;
        m_queued.notify_one();
    }
}

void RunJournal::appendWork()
{
    std::unique_lock lock(m_queueMutex);
    for (;;) {
        if (m_records.empty() && !m_quit) {
            m_appenderWaiting = true;
            m_queued.wait(lock, [&] { return !m_appenderWaiting || m_quit; });
            m_appenderWaiting = false;
        }
        if (m_records.empty()) {
            if (m_quit)
                return; // and nothing is left
            continue;
        }
        std::deque<std::string> records;
        records.swap(m_records);
        lock.unlock();
        // The results are handed over in bunches: each handing over takes
        // the queue's lock, which queue() and the committer take too. At
        // once when somebody waits for one of them.
        std::vector<plat::WriteResult> done;
        std::size_t doneBytes = 0;
        auto written = records.begin(); // up to here the records are handed back
        for (auto record = records.begin(); record != records.end(); ++record) {
            done.push_back(append(*record));
            doneBytes += record->size();
            const bool awaited = m_lastAppended + done.size() >= m_wakeAt.load(std::memory_order_relaxed);
            if (!awaited && done.size() < kJournalResultsBunch && doneBytes < kJournalWakeBytes &&
                std::next(record) != records.end())
                continue;
            lock.lock();
            for (plat::WriteResult& result : done)
                m_results.push_back(std::move(result));
            m_lastAppended += done.size();
            m_queuedBytes -= doneBytes;
            // Freed by queue(), on the thread that made them: freeing them
            // here would take that thread's allocator lock.
            for (; written != std::next(record); ++written)
                m_written.push_back(std::move(*written));
            const bool wake = m_lastAppended >= m_wakeAt.load(std::memory_order_relaxed) || m_roomWaiters > 0;
            if (wake)
                m_wakeAt.store(kNoTicket, std::memory_order_relaxed); // whoever still waits asks again
            lock.unlock();
            done.clear();
            doneBytes = 0;
            if (wake)
                m_appended.notify_all();
        }
        lock.lock();
    }
}

plat::WriteResult RunJournal::result(Ticket ticket) { return results(std::span(&ticket, 1)).front(); }

std::vector<plat::WriteResult> RunJournal::results(std::span<const Ticket> tickets)
{
    std::vector<plat::WriteResult> out;
    if (tickets.empty())
        return out;
    out.reserve(tickets.size());
    std::unique_lock lock(m_queueMutex);
    const Ticket last = tickets.back();
    while (m_lastAppended < last) {
        m_wakeAt.store(std::min(m_wakeAt.load(std::memory_order_relaxed), last), std::memory_order_relaxed);
        wakeAppender();
        m_appended.wait(lock);
    }
    for (const Ticket ticket : tickets) {
        while (m_firstResult < ticket && !m_results.empty()) {
            m_results.pop_front();
            ++m_firstResult;
        }
        out.push_back(m_results.at(static_cast<std::size_t>(ticket - m_firstResult)));
    }
    return out;
}

void RunJournal::hurry()
{
    const std::lock_guard lock(m_queueMutex);
    if (!m_records.empty())
        wakeAppender();
}

plat::WriteResult RunJournal::append(std::string_view record)
{
    const std::lock_guard lock(m_mutex);
    if (m_broken)
        return plat::WriteResult::failed("could not keep it for undo", m_broken);
    // Each record goes where the last whole one ended: one cut short by a
    // failed write is cut off again, or the records after it, of pages
    // that are then replaced, could not be read back.
    if (const int err = plat::writePieces(m_handle, std::span(&record, 1), static_cast<std::int64_t>(m_size),
                                          plat::FaultPoint::JournalWrite)) {
        if (plat::truncateTo(m_handle, static_cast<std::int64_t>(m_size)) != 0)
            m_broken = err; // no record may follow it: the run replaces no page more
        return plat::WriteResult::failed("could not keep it for undo", err);
    }
    m_size += record.size();
    m_any = m_dirty = true;
    return {};
}

std::string RunJournal::pathBelowStart(const std::string& path) const
{
    // Below "/srv/site/", the page "/srv/site/news/a.htm" is kept as "news/a.htm"; a path outside
    // the start folder is kept absolute.
    if (path.starts_with(m_prefix) && path.size() > m_prefix.size())
        return path.substr(m_prefix.size());
    std::error_code ec;
    return fs::absolute(fs::path(path), ec).string();
}

plat::WriteResult RunJournal::add(const JournalEntry& entry)
{
    return add(entry.path, JournalChange{entry.head, entry.tail, entry.before, entry.converted, entry.afterHash});
}

plat::WriteResult RunJournal::add(const std::string& path, const JournalChange& change)
{
    return result(queue(path, change));
}

plat::WriteResult RunJournal::addTooLarge(const std::string& path) { return result(queueTooLarge(path)); }

RunJournal::Ticket RunJournal::queue(const std::string& pagePath, const JournalChange& c)
{
    const std::string path = pathBelowStart(pagePath);
    // The new middle's size stays in the record, as 0, and the old
    // contents' digest as "-", so that every version reads every journal.
    // A record with converted stretches says where they end instead.
    const ConvertedEnds& ends = c.converted;
    std::string record = ends.any() ? "C " : "P ";
    for (const std::uint64_t n : {std::uint64_t{path.size()}, c.head, c.tail, std::uint64_t{c.before.size()}})
        record.append(number(n)).push_back(' ');
    if (ends.any()) {
        for (const std::uint64_t n : {ends.frontOld, ends.frontNew, ends.backOld, ends.backNew})
            record.append(number(n)).push_back(' ');
        record.append(ends.middleHash).push_back(' ');
    } else {
        record.append("0 - ");
    }
    record.append(c.afterHash).push_back('\n');
    record.reserve(record.size() + path.size() + c.before.size());
    record.append(path).append(c.before);
    return enqueue(std::move(record));
}

RunJournal::Ticket RunJournal::queueTooLarge(const std::string& path)
{
    const std::string below = pathBelowStart(path);
    return enqueue("L " + number(below.size()) + "\n" + below);
}

plat::WriteResult RunJournal::sync()
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_dirty)
            return {};
        m_dirty = false;
    }
    // Not under the lock: the writer goes on recording the next batch
    // meanwhile, and a record it adds now marks the journal dirty again.
    int err = plat::syncData(m_handle);
    // The journal's own name, the first time.
    if (!err && !m_named && (err = plat::syncFolder(folder())) == 0)
        m_named = true;
    if (err) {
        const std::lock_guard lock(m_mutex);
        m_dirty = true;
        return plat::WriteResult::failed("could not keep the undo journal", err);
    }
    return {};
}

std::optional<JournalRun> lastJournalRun(const std::string& stateFolder, const std::string& startDir)
{
    if (stateFolder.empty())
        return std::nullopt;
    const std::string start = absoluteFolder(startDir);
    auto files = journalsIn(journalFolder(stateFolder));
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        std::string journalStart;
        // Compares the start folder from the file's head first, so that other folders' journals
        // are not read whole.
        if (!readJournal(it->first, journalStart, nullptr) || journalStart != start)
            continue;
        JournalRun run{it->first, {}};
        if (!readJournal(it->first, journalStart, &run.entries) || run.entries.empty())
            continue;
        // Pages are kept below the start folder, which may be named another
        // way now (from another current folder, say).
        std::string prefix = startDir;
        if (!prefix.empty() && prefix.back() != plat::kPathSeparator)
            prefix += plat::kPathSeparator;
        for (JournalEntry& e : run.entries)
            if (!fs::path(e.path).is_absolute())
                e.path = prefix + e.path;
        return run;
    }
    return std::nullopt;
}

std::size_t pagesOf(const JournalRun& run)
{
    // A page recorded more than once in a run counts once.
    std::set<std::string_view> paths;
    for (const JournalEntry& e : run.entries)
        paths.insert(e.path);
    return paths.size();
}

} // namespace sw
