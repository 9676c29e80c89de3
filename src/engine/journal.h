// The undo journal: what every run that writes replaced, kept so that the
// last run on a folder can be taken back (engine/undo.h).
//
// One file per run in the state folder's "journal" folder (os/paths.h),
// named by the time it began, so the names sort oldest first. It opens with
// the run's start folder; then one record per page, appended on the
// writer's thread as the page's new contents are made, and made durable by
// sync() before the first rename of each batch. So after a crash every page
// that was replaced has its record; a record whose page was never renamed
// does no harm, since undo finds the page holding its old bytes.
//
// A record keeps only the changed middle of the old contents: the head and
// the tail that the old and the new contents share are left out, the new
// middle is not kept (undo takes head and tail from the page, which must
// hold the new contents), and a digest of the whole new contents
// (engine/pagedigest.h) says whether a page still holds exactly what the
// run wrote. No digest of the
// old contents is made: a page the run never replaced is known by its old
// middle at its place and its old size, and undo rebuilds the old contents
// from the page, so hashing them on every replace would cost a second pass
// over every page for nothing. Journals of earlier versions, which kept the
// new middle or the old contents' SHA-256 too, read the same. A page too
// large to hold (it is streamed from its file) is recorded by name only:
// undo names it and leaves it as it is.
//
// The journals are bounded: opening a new one drops the oldest until at most
// kJournalMaxRuns remain (the new one counted) and they take at most
// kJournalMaxBytes. A run with no record leaves no file.
//
// Errors: a journal that cannot be begun throws AppError (the run then
// replaces nothing); a record or sync that fails returns why, and the run
// leaves those pages as they were.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/filehandle.h"
#include "os/writeresult.h"

namespace sw {

inline constexpr std::uint64_t kJournalMaxBytes = 1ull << 30;
inline constexpr std::size_t kJournalMaxRuns = 10;

// The message of a journal that cannot be begun: the reason follows.
inline constexpr const char* kMsgNoJournal = "Cannot keep the undo journal, so nothing was changed: ";

// One page of a run.
struct JournalEntry {
    std::string path;   // as the run named it; read back, below the start folder given
    bool kept = true;   // false: too large to keep, nothing below is set
    std::uint64_t head = 0, tail = 0; // the bytes both contents share at each end
    std::string before;               // the middle of the old contents
    std::string afterHash;            // the whole new contents' digest (engine/pagedigest.h)
    std::string beforeHash;           // of the old ones: journals of earlier versions only, else empty
};

// A page's record as the run writes it, the old middle left where it lies
// in the old contents (`before` views into them).
struct JournalChange {
    std::uint64_t head = 0, tail = 0;
    std::string_view before;
    std::string afterHash;
};

// The record of a change from `before` to the new contents given as the
// pieces that spell them in order; made on any thread, nothing is copied.
JournalChange journalChange(std::string_view before, std::span<const std::string_view> after);

// The record of a page whose contents went from `before` to `after`, the
// new contents given whole or as the pieces that spell them in order.
JournalEntry journalEntry(std::string path, std::string_view before, std::span<const std::string_view> after);
JournalEntry journalEntry(std::string path, std::string_view before, std::string_view after);

// The old contents behind `current`, which must be the entry's new
// contents (its hash is not checked here).
std::string contentsBefore(const JournalEntry& entry, std::string_view current);

// Whether `current` is what the entry's page held before the run: its old
// middle where it was, at the old size (by the old contents' SHA-256 where
// a journal of an earlier version kept it).
bool holdsOldContents(const JournalEntry& entry, std::string_view current);

// The journal of a run in progress. add, addTooLarge and sync may be
// called from different threads.
class RunJournal {
public:
    // Begins the journal of a run in `startDir`, below `stateFolder`
    // (throws AppError when it cannot be written, or there is no such folder).
    RunJournal(const std::string& stateFolder, const std::string& startDir);
    // A journal without a record is removed.
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    plat::WriteResult add(const JournalEntry& entry);
    plat::WriteResult add(const std::string& path, const JournalChange& change);
    plat::WriteResult addTooLarge(const std::string& path);
    // Every record so far is durable.
    plat::WriteResult sync();

    const std::string& file() const noexcept { return m_file; }

private:
    plat::WriteResult append(std::span<const std::string_view> pieces);
    std::string folder() const;
    // Kept below the start folder where it lies there, else absolute.
    std::string pathBelowStart(const std::string& path) const;

    std::mutex m_mutex;
    std::string m_file;
    std::string m_prefix; // the start folder as the run names its pages
    plat::FileHandle m_handle;
    bool m_any = false;   // a record was written
    bool m_dirty = false; // not yet synced
    std::uint64_t m_size = 0; // the bytes of the whole records so far
    int m_broken = 0;     // a torn record that could not be cut off: why
};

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
