// The batch run: for every mask of the job, in list order, let the finder
// list the matching entries under the start directory and splice each file.
// The run of a job with several blocks walks the tree once instead, and
// each page gets every block it matches in one read and one replacement.
// An input/output error from the splice ends the whole run and propagates.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "engine/findfile.h"
#include "engine/splice.h"
#include "engine/writeplan.h"
#include "os/runlock.h"
#include "core/job.h"
#include "core/jobsettings.h"
#include "core/runlog.h"

namespace sw {

inline constexpr const char* kMsgStartDirNotFound = "Start directory not found: ";
// A folder that could not be listed: the reason goes between the pieces.
inline constexpr const char* kLogCannotList1 = "ERR: Could not list the folder (";
inline constexpr const char* kLogCannotList2 = "). Skipped...";
// A file an interrupted run left beside a page, put right (after its path).
inline constexpr const char* kLogLeftoverRemoved = "  ->Removed a temporary file left by an interrupted run.";
inline constexpr const char* kLogLeftoverRestored =
    "  ->Restored its page from this copy, left by an interrupted run, and removed the copy.";
inline constexpr const char* kLogLeftoverDiscarded =
    "  ->Removed this copy, left by an interrupted run: its page was whole.";
inline constexpr const char* kLogLeftoverPageGone =
    "  ->Removed this copy, left by an interrupted run: its page is gone.";
inline constexpr const char* kLogLeftoverFailed1 = "ERR: Could not clean up after an interrupted run (";
// A file by the name of a leftover that nothing proves ours: the reason goes
// in the brackets.
inline constexpr const char* kLogLeftoverRefused1 = "ERR: Not provably left by a run of this program. Left alone (";
// A page edited after a run was interrupted while rewriting it (after the
// page's path; the copy's path goes in the brackets).
inline constexpr const char* kLogLeftoverPageEdited1 =
    "ERR: The file was edited after an interrupted run. Left it and the run's copy alone (";
// Another run works in an overlapping tree: this one waits (a Log line, or
// RunOptions::waiting), or with RunOptions::noWait does nothing (a problem
// about the start directory).
inline constexpr const char* kLogWaitingForRun =
    "Another run is working in this folder or in one around it. Waiting for it to end...";
inline constexpr const char* kMsgRunHoldsStartDir =
    "Another run is working in this folder or in one around it. Nothing done";
// A name in a run's list of files that does not lie below its start folder.
inline constexpr const char* kLogNotBelowStartDir = "ERR: Not below the start folder. Skipped...";
// The Log's last line when a run ends early on request.
inline constexpr const char* kLogRunStopped = "Run stopped. Later files were not processed.";

struct RunOptions {
    // Read, splice and report, but write no page (a check or a diff): the
    // pages whose bytes would change are listed under Files changed and
    // handed to RunLog::pageWouldChange.
    bool writeNothing = false;
    // A page whose new bytes equal its bytes is not rewritten, and not
    // listed under Files changed.
    bool skipUnchanged = false;
    // A page that is a link to a file outside the start folder is followed
    // (otherwise it is skipped with a Log line).
    bool followLinksOutside = false;
    // Set from another thread or a signal handler: the run ends after the
    // page in hand, with kLogRunStopped as the Log's last line. A wait for
    // another run or for the insert file ends as well.
    const std::atomic<bool>* stop = nullptr;
    // When another run holds the tree: do nothing rather than wait.
    bool noWait = false;
    // Told once when the run starts to wait for another; without it the
    // Log says so.
    std::function<void(const std::string& line)> waiting;
    // Pages larger than this are never held whole, but read and written a
    // chunk of `streamChunk` bytes at a time.
    std::size_t streamAbove = kStreamAbove;
    std::size_t streamChunk = kStreamChunk;
    // A preview (with writeNothing): each page that would change is noted
    // here, with the digests of its bytes and of its new bytes.
    WritePlan* record = nullptr;
    // The run after a preview: only the pages of the plan are written, and
    // only while their bytes and new bytes are the ones previewed; any other
    // page that would change is left alone with a Log line.
    const WritePlan* plan = nullptr;
    // Keep what the run replaces in the undo journal below this folder
    // (engine/journal.h, plat::stateFolder()); none: no journal. A journal
    // that cannot be begun (an empty folder: the system names none) ends
    // the run before it replaces anything.
    std::optional<std::string> journalFolder;
};

// Takes the run lock on `startDir`, waiting while another run holds it
// (unless options.noWait), looking at the stop flag ten times a second.
// False when the run is not to go on: stopped (summary.stopped), or told
// not to wait (a problem about the start folder).
bool takeRunLock(plat::RunLock& lock, const std::string& startDir, RunLog& view, const RunOptions& options,
                 RunSummary& summary);

// Clears both lists, then runs the job. Folder entries are skipped. A start
// directory that names no existing folder processes nothing and shows one
// modal message. Two runs whose trees overlap never work at once
// (os/runlock.h). Returns the run's counts.
RunSummary RunBatch(const JobSettings& job, TFindFile& ff, RunLog& view, const RunOptions& options = {});

// What the run of a job did, and for each block (in the job's order) how
// many pages held both its markers.
struct JobSummary {
    RunSummary run;
    std::vector<std::uint64_t> pagesWithMarkers;
};

// Runs a job with any number of blocks: one walk of the start folder (the
// job's excludes pruning it, hidden folders skipped), and for each file the
// blocks one of whose masks matches its name and whose own excludes leave
// it in. The page is read once, gets all of them in the job's order, is
// replaced once and listed once. Otherwise as RunBatch (summary.maskCount
// is the number of blocks).
//
// With `files`, only those files are looked at, in their order, each once,
// instead of the walk: a relative name is taken from the current folder,
// and one that does not lie below the start folder is a problem.
JobSummary RunJob(const Job& job, RunLog& view, const RunOptions& options = {},
                  const std::vector<std::string>* files = nullptr);

} // namespace sw
