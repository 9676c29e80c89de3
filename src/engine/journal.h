// The undo journal: what every run that writes replaced, kept so that the
// last run on a folder can be taken back (engine/undo.h).
//
// One file per run in the state folder's "journal" folder (os/paths.h),
// named by the time it began, so the names sort oldest first. It opens with
// the run's start folder; then one record per page, queued by the writer as
// the page's new contents are written, appended on the journal's own thread
// and made durable by sync() before the first rename of each batch. So
// after a crash every page that was replaced has its record; a record whose
// page was never renamed does no harm, since undo finds the page holding
// its old bytes.
//
// A record keeps only the changed middle of the old contents: the head and
// the tail that the old and the new contents share are left out, the new
// middle is not kept (undo takes head and tail from the page, which must
// hold the new contents), and a digest of the whole new contents
// (engine/pagedigest.h) says whether a page still holds exactly what the
// run wrote. Of a middle whose line breaks were only made CR LF, even less
// is kept (ConvertedEnds). No digest of the old contents is made: a page
// the run never replaced is known by its old middle at its place and its
// old size, and undo rebuilds the old contents from the page, so hashing
// them on every replace would cost a second pass over every page for
// nothing. Journals of earlier versions, which kept the new middle or the
// old contents' SHA-256 too, read the same. A page too large to hold (it is
// streamed from its file) is recorded by name only: undo names it and
// leaves it as it is.
//
// The journals are bounded: opening a new one drops the oldest until at most
// kJournalMaxRuns remain (the new one counted) and they take at most
// kJournalMaxBytes. A run with no record leaves no file.
//
// Errors: a journal that cannot be begun throws AppError (the run then
// replaces nothing); a record or sync that fails returns why, and the run
// leaves those pages as they were.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "compat/splice.h"
#include "os/filehandle.h"
#include "os/writeresult.h"

namespace sw {

inline constexpr std::uint64_t kJournalMaxBytes = 1ull << 30;
inline constexpr std::size_t kJournalMaxRuns = 10;

// The message of a journal that cannot be begun: the reason follows.
inline constexpr const char* kMsgNoJournal = "Cannot keep the undo journal, so nothing was changed: ";

// Where a run only made the line breaks of a stretch CR LF (every page of a
// run that brings pages to CR LF), the old bytes of that stretch are the new
// ones with each CR LF made LF again, so the record keeps none of them:
// only where such a stretch begins and ends the middle, in old and in new
// bytes. What lies between them is kept as it was.
struct ConvertedEnds {
    std::uint64_t frontOld = 0, frontNew = 0; // the stretch that opens the middle
    std::uint64_t backOld = 0, backNew = 0;   // the stretch that closes it
    std::string middleHash; // digest of the whole old middle: whether a page is still old
    bool any() const noexcept { return frontOld + backOld > 0; }
};

// One page of a run.
struct JournalEntry {
    std::string path;   // as the run named it; read back, below the start folder given
    bool kept = true;   // false: too large to keep, nothing below is set
    std::uint64_t head = 0, tail = 0; // the bytes both contents share at each end
    std::string before;               // the middle of the old contents (between `converted`'s stretches)
    ConvertedEnds converted;
    std::string afterHash;            // the whole new contents' digest (engine/pagedigest.h)
    std::string beforeHash;           // of the old ones: journals of earlier versions only, else empty
};

// A page's record as the run writes it, the old middle left where it lies
// in the old contents (`before` views into them).
struct JournalChange {
    std::uint64_t head = 0, tail = 0;
    std::string_view before;
    ConvertedEnds converted;
    std::string afterHash;
};

// The record of a change from `before` to the new contents given as the
// pieces that spell them in order; made on any thread, nothing is copied.
// `breaksConverted` false: no stretch of the new contents is old bytes with
// their breaks brought to CR LF, so the record's converted stretches are
// not looked for (the old middle is kept whole, as it is when none is found).
// `known`: stretches at the ends known to be old bytes with only their LFs
// made CR LF (the splice made them so); the search starts past them.
JournalChange journalChange(std::string_view before, std::span<const std::string_view> after,
                            bool breaksConverted = true, const LfOnlyEnds& known = {});

// The record of a page whose contents went from `before` to `after`, the
// new contents given whole or as the pieces that spell them in order (with
// what journalChange may know of them).
JournalEntry journalEntry(std::string path, std::string_view before, std::span<const std::string_view> after,
                          bool breaksConverted = true, const LfOnlyEnds& known = {});
JournalEntry journalEntry(std::string path, std::string_view before, std::string_view after);

// The old contents behind `current`, which must be the entry's new
// contents (its hash is not checked here); nothing when they cannot be
// (`current` is too short for the entry).
std::optional<std::string> contentsBefore(const JournalEntry& entry, std::string_view current);

// Whether `current` is what the entry's page held before the run: its old
// middle where it was, at the old size (by the old contents' SHA-256 where
// a journal of an earlier version kept it).
bool holdsOldContents(const JournalEntry& entry, std::string_view current);

// The journal of a run in progress. Its methods may be called from
// different threads.
//
// Records are appended on a thread of the journal's own, in the order they
// are queued, so that the writer goes on with the pages meanwhile. A
// queued record holds a copy of its old middle; queue() waits while more
// than kJournalQueuedBytes are queued. A record's page may be put in place
// only once result() said the record is appended, and the journal synced.
class RunJournal {
public:
    // Begins the journal of a run in `startDir`, below `stateFolder`
    // (throws AppError when it cannot be written, or there is no such folder).
    RunJournal(const std::string& stateFolder, const std::string& startDir);
    // Appends what is still queued. A journal without a record is removed.
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    using Ticket = std::uint64_t; // a queued record, from 1
    Ticket queue(const std::string& path, const JournalChange& change);
    Ticket queueTooLarge(const std::string& path);
    // Waits until the record is appended: why it could not be, or nothing.
    // Tickets are asked for in their order; the ones before are forgotten.
    plat::WriteResult result(Ticket ticket);
    // The same for several tickets, in their order, with one wait.
    std::vector<plat::WriteResult> results(std::span<const Ticket> tickets);
    // The records queued so far are to be waited for soon: they are appended
    // from now on, while the caller does something else.
    void hurry();

    // A record queued and waited for.
    plat::WriteResult add(const JournalEntry& entry);
    plat::WriteResult add(const std::string& path, const JournalChange& change);
    plat::WriteResult addTooLarge(const std::string& path);
    // Every record appended so far is durable.
    plat::WriteResult sync();

    const std::string& file() const noexcept { return m_file; }

private:
    Ticket enqueue(std::string record);
    void wakeAppender(); // under m_queueMutex
    void appendWork();
    plat::WriteResult append(std::string_view record);
    std::string folder() const;
    // Kept below the start folder where it lies there, else absolute.
    std::string pathBelowStart(const std::string& path) const;

    std::mutex m_mutex; // guards the file's state below
    std::string m_file;
    std::string m_prefix; // the start folder as the run names its pages
    plat::FileHandle m_handle;
    bool m_any = false;   // a record was written
    bool m_dirty = false; // not yet synced
    bool m_named = false; // its folder synced since it was made (sync's own)
    std::uint64_t m_size = 0; // the bytes of the whole records so far
    int m_broken = 0;     // a torn record that could not be cut off: why

    // The queue, under its own lock so that a record is queued while
    // another one is appended.
    std::mutex m_queueMutex;
    std::condition_variable m_queued;   // the appender waits here for records
    std::condition_variable m_appended; // queue() and result() wait here
    std::deque<std::string> m_records;  // queued, not yet taken
    std::vector<std::string> m_written; // appended, for queue() to free
    std::size_t m_queuedBytes = 0;      // of the records queued or being appended
    Ticket m_lastQueued = 0, m_lastAppended = 0;
    Ticket m_firstResult = 1;                 // the ticket of m_results.front()
    std::deque<plat::WriteResult> m_results;  // of the records appended, not yet forgotten
    // Who sleeps, so that a record queued wakes the appender only when
    // enough are queued or somebody waits for them.
    bool m_appenderWaiting = false;
    unsigned m_roomWaiters = 0; // in queue(), for room
    // The first record a result() waits for: waking it for every record
    // before that one would cost a wake-up each. Set under m_queueMutex;
    // the appender reads it without, to hand over its results early.
    std::atomic<Ticket> m_wakeAt = kNoTicket;
    static constexpr Ticket kNoTicket = ~Ticket{0};
    bool m_quit = false;
    std::thread m_appender; // begun with the first record
};

// Old middles queued for the journal at most, beyond a single record; and
// how many wake the appender when nobody waits for them yet.
inline constexpr std::size_t kJournalQueuedBytes = 8u << 20;
inline constexpr std::size_t kJournalWakeBytes = 1u << 20;
// Results of appended records the appender hands over at once at most.
inline constexpr std::size_t kJournalResultsBunch = 64;

// The journal of the last run on `startDir` that recorded a page (the
// newest file for that folder, taken as the run's start folder made
// absolute); nothing when there is none. Records past a torn end are not
// read.
struct JournalRun {
    std::string file;
    std::vector<JournalEntry> entries;
};
std::optional<JournalRun> lastJournalRun(const std::string& stateFolder, const std::string& startDir);

// The pages of a run, each once.
std::size_t pagesOf(const JournalRun& run);

} // namespace sw
