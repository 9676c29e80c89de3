// The run's lines on their way to the view when pages are replaced in
// batches behind the run (batchpipeline.h). A page is listed under Files
// changed only once it is in place, yet every line must reach the view in
// the order the run made it. So the lines made while a batch fills are held
// with it (HeldLines), each page's line as a placeholder; when the batch is
// committed, settle() puts the outcome of each page in its place (its Files
// changed line, or its problem line instead, followed by a line for a late
// change it lost) and adds the folders that could not be synced. The
// batches are committed in order, so showing each batch's lines whole keeps
// the run's order.
//
// Calling sequence, per batch:
//   HeldLines held;            // the writer's thread, while the batch fills
//   held.add(line) / held.addPage(path) ...
//   // the committer's thread, after the batch's pages are committed:
//   lines = held.settle(results, unsyncedFolders, failed);
//   log.show(lines);           // OrderedLog: one call at a time to the view
//
// HeldLines belongs to one thread at a time and has no lock. OrderedLog may
// be called from any thread: it lets one call at a time reach the view.
// progress() never waits for that (counts come again with the next page).
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/runlog.h"

namespace sw {

// One call of the run log, held for later.
struct LogLine {
    enum class Kind { ClearFilesChanged, ClearLog, FilesChanged, Log, Problem };
    Kind kind;
    RunLog::Problem problem; // the text in problem.text; path and reason for problems
};

// What became of one page of a committed batch.
struct PageResult {
    std::string problem;         // its Log line when it was left as it was; empty when it is in place
    std::string reason;          // the system's reason for that, where there is one
    bool lateChangeLost = false; // in place, but without a change another program made at the last moment
    bool changed = false;        // left as it was because it changed since it was read
    bool retried = false;        // ... and handed back to the run to be tried again
};

// A folder whose entries changed but could not be made durable.
struct UnsyncedFolder {
    std::string folder;
    std::string reason;
};

// The lines the run made while one batch filled.
class HeldLines {
public:
    void add(LogLine line);
    // The Files changed line of the batch's next page (pages are counted in
    // the order they were added).
    void addPage(const std::string& path);
    bool empty() const noexcept { return m_lines.empty(); }

    // The lines as the view gets them: results[i] is the outcome of the
    // batch's i-th page. Adds the pages that were left as they were to
    // `failed`. Leaves this empty.
    std::vector<LogLine> settle(std::span<const PageResult> results, std::span<const UnsyncedFolder> folders,
                                std::uint64_t& failed);

private:
    static constexpr std::size_t kNoPage = SIZE_MAX;
    struct Held {
        LogLine line;
        std::size_t page = kNoPage; // the page whose outcome this line shows
    };
    std::vector<Held> m_lines;
    std::size_t m_pages = 0;
};

// The view, one call at a time.
class OrderedLog {
public:
    explicit OrderedLog(RunLog& target) : m_target(target) {}

    void show(const LogLine& line);
    // Together, nothing between them; then RunLog::batchShown.
    void show(std::span<const LogLine> lines);

    // A call the run makes itself (a modal message, a page's diff), once
    // every line before it is shown.
    template <class Call>
    void call(Call&& call)
    {
        std::lock_guard lock(m_mutex);
        call(m_target);
    }

    // The counts, unless another call is under way.
    void progress(const RunSummary& soFar);
    // RunLog::betweenPages, without the lock: other threads' lines go on.
    void betweenPages(const RunSummary& soFar) { m_target.betweenPages(soFar); }

private:
    void showLocked(const LogLine& line);

    RunLog& m_target;
    std::mutex m_mutex;
};

} // namespace sw
