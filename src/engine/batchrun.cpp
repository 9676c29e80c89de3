#include "engine/batchrun.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine/batchpipeline.h"
#include "engine/insertfile.h"
#include "os/dirsearch.h"
#include "os/folderhandle.h"
#include "os/oserror.h"
#include "os/leftover.h"
#include "os/paths.h"
#include "os/runlock.h"
#include "engine/splice.h"
#include "os/tempname.h"

namespace sw {

namespace {

bool stopRequested(const RunOptions& options)
{
    return options.stop && options.stop->load(std::memory_order_relaxed);
}

// A file a crashed run left: removed, or its page restored from it. Returns
// the page to leave alone for the rest of the run, if any.
std::optional<plat::LeftoverOutcome> recoverLeftover(const std::string& path, const plat::FolderHandle& start,
                                                     RunLog& view, RunSummary& summary)
{
    plat::LeftoverOutcome outcome;
    const plat::WriteResult recovered = plat::recoverLeftover(path, outcome, &start);
    if (!recovered.ok()) {
        const std::string& why = recovered.reason();
        const char* text = outcome.action == plat::LeftoverAction::Refused ? kLogLeftoverRefused1 : kLogLeftoverFailed1;
        ++summary.problems;
        view.addLog(path);
        view.problem({path, std::string(text) + why + ")", why, false});
        return std::nullopt;
    }
    const char* line = nullptr;
    switch (outcome.action) {
    case plat::LeftoverAction::InUse:
    case plat::LeftoverAction::Refused:
        return std::nullopt;
    case plat::LeftoverAction::Removed:
        line = kLogLeftoverRemoved;
        break;
    case plat::LeftoverAction::Restored:
        line = kLogLeftoverRestored;
        break;
    case plat::LeftoverAction::Discarded:
        line = kLogLeftoverDiscarded;
        break;
    case plat::LeftoverAction::PageGone:
        line = kLogLeftoverPageGone;
        break;
    case plat::LeftoverAction::PageEdited:
        ++summary.problems;
        view.addLog(outcome.page);
        view.problem({outcome.page, kLogLeftoverPageEdited1 + path + ")", {}, false});
        return outcome;
    }
    view.addLog(path);
    view.addLog(line);
    return std::nullopt;
}

// Takes the run lock, waiting while another run holds it (unless told not
// to), looking at the stop flag ten times a second. False when the run is
// not to go on: stopped, or told not to wait.
bool takeRunLock(plat::RunLock& lock, const JobSettings& job, RunLog& view, const RunOptions& options,
                 RunSummary& summary)
{
    for (bool told = false; !lock.tryTake(job.startDir); told = true) {
        if (options.noWait) {
            ++summary.problems;
            view.problem({job.startDir, kMsgRunHoldsStartDir, {}, false});
            return false;
        }
        if (!told) {
            if (options.waiting)
                options.waiting(kLogWaitingForRun);
            else
                view.addLog(kLogWaitingForRun);
        }
        if (stopRequested(options)) {
            summary.stopped = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace

RunSummary RunBatch(const JobSettings& job, TFindFile& ff, RunLog& view, const RunOptions& options)
{
    view.clearFilesChanged();
    view.clearLog();

    RunSummary summary;
    // Taken once, at the start: the run works through the masks as they were
    // when it began.
    const std::size_t maskCount = job.masks.size();
    summary.maskCount = maskCount;
    if (maskCount == 0)
        return summary;

    // The finder would silently keep its previous folder and splice the
    // files there instead.
    if (!plat::directoryExists(job.startDir)) {
        ++summary.problems;
        view.problem({job.startDir, kMsgStartDirNotFound + job.startDir, {}, true});
        return summary;
    }

    plat::RunLock runLock;
    if (!takeRunLock(runLock, job, view, options, summary)) {
        if (summary.stopped)
            view.addLog(kLogRunStopped);
        view.progress(summary);
        return summary;
    }

    // Pages are opened from the start folder, held for the whole run, so
    // that no link swapped in on the way takes the run outside it. One that
    // cannot be opened cannot be listed either, and the finder says so.
    plat::FolderHandle start;
    (void)start.openStart(job.startDir);

    InsertText insert(job.insertFile, options.stop);
    SpliceOptions splice;
    splice.skipUnchanged = options.skipUnchanged;
    splice.scope = {.start = &start, .followLinksOutside = options.followLinksOutside};
    splice.streamAbove = options.streamAbove;
    splice.streamChunk = options.streamChunk;

    // Pages are written in batches beside the run, unless nothing is to be
    // written at all.
    PageFileCommitter files;
    std::optional<BatchPipeline> writer;
    if (!options.writeNothing)
        writer.emplace(view, files);
    RunLog& out = writer ? static_cast<RunLog&>(*writer) : view;
    PageSink* sink = writer ? &*writer : nullptr;

    std::set<std::string> leftoversSeen;
    std::vector<plat::LeftoverOutcome> leftAlone;
    try {
        for (std::size_t i = 0; i < maskCount && !summary.stopped; ++i) {
            summary.maskIndex = i + 1;
            out.progress(summary);
            // A page of the last mask may come again under this one.
            if (writer)
                writer->flushPending();
            ff.SetFileMask(job.masks[i]);
            ff.SetPath(job.startDir);
            ff.SetStop(options.stop); // a walk of a whole disk stops as well
            const std::vector<FoundEntry> found = ff.Search();
            if (stopRequested(options)) {
                summary.stopped = true;
                break;
            }
            // What crashed runs left is put right before any page is read,
            // so that a page is spliced from its restored bytes, whatever
            // the folder's order.
            // Every mask lists them; each is looked at once.
            if (!options.writeNothing)
                for (const FoundEntry& entry : found)
                    if (entry.leftover && entry.listError == 0 && leftoversSeen.insert(entry.path).second)
                        if (std::optional<plat::LeftoverOutcome> page = recoverLeftover(entry.path, start, out, summary))
                            leftAlone.push_back(std::move(*page));
            for (const FoundEntry& entry : found) {
                if (stopRequested(options)) {
                    summary.stopped = true;
                    break;
                }
                const std::string& path = entry.path;
                if (entry.listError != 0) {
                    ++summary.problems;
                    const std::string reason = plat::osErrorText(entry.listError);
                    out.addLog(path);
                    out.problem({path, kLogCannotList1 + reason + kLogCannotList2, reason, false});
                    continue;
                }
                // Folders (and "." and "..") match masks such as "*.*" but
                // can never be spliced; skip them without a message each. A
                // page edited since a crash keeps its edit and its copy
                // until somebody looks at them, under each of its names.
                if (entry.leftover || (entry.attributes & plat::faDirectory) ||
                    std::any_of(leftAlone.begin(), leftAlone.end(),
                                [&](const plat::LeftoverOutcome& page) { return plat::isNameOf(path, page); }))
                    continue;
                ++summary.checked;
                // Not even opened: a device or a FIFO may never end or wait.
                if (entry.attributes & plat::faDevice) {
                    ++summary.problems;
                    out.addLog(path);
                    out.problem({path, kLogNotRegularFile, {}, false});
                    out.progress(summary);
                    continue;
                }
                switch (ProcessFile(path, job, out, insert, splice, sink)) {
                case PageOutcome::Changed:
                    ++summary.changed;
                    break;
                case PageOutcome::UpToDate:
                    ++summary.upToDate;
                    break;
                case PageOutcome::NoMarkers:
                    ++summary.noMarkers;
                    break;
                case PageOutcome::Skipped:
                    break;
                case PageOutcome::NotRead:
                case PageOutcome::Problem:
                    ++summary.problems;
                    break;
                }
                out.progress(summary);
            }
        }
    } catch (const plat::InsertFileWaitStopped&) {
        // Stopped while the first page with markers waited for the insert
        // file: nothing was handed over to be written.
        summary.stopped = true;
    } catch (...) {
        // What was spliced before the error is still written and shown.
        if (writer)
            writer->finish();
        throw;
    }
    if (writer) {
        // The last pages may come back changed only once they are committed.
        if (!summary.stopped) {
            writer->flushPending();
            RetryChangedPages(job, out, insert, splice, *writer);
        }
        writer->finish();
        const std::uint64_t failed = writer->failedPages();
        summary.changed -= std::min(summary.changed, failed);
        summary.problems += failed;
    }
    if (summary.stopped)
        view.addLog(kLogRunStopped);
    view.progress(summary);
    return summary;
}

} // namespace sw
