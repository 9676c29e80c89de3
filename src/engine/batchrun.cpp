#include "engine/batchrun.h"

#include <optional>
#include <vector>

#include "engine/batchpipeline.h"
#include "os/dirsearch.h"
#include "os/oserror.h"
#include "os/leftover.h"
#include "os/paths.h"
#include "engine/splice.h"
#include "os/tempname.h"

namespace sw {

namespace {

bool stopRequested(const RunOptions& options)
{
    return options.stop && options.stop->load(std::memory_order_relaxed);
}

// A file a crashed run left: removed, or its page restored from it.
void recoverLeftover(const std::string& path, RunLog& view)
{
    plat::LeftoverAction action = plat::LeftoverAction::InUse;
    if (const plat::WriteResult recovered = plat::recoverLeftover(path, action); !recovered.ok()) {
        const std::string& why = recovered.reason();
        view.addLog(path);
        view.problem({path, std::string(kLogLeftoverFailed1) + why + ")", why, false});
        return;
    }
    switch (action) {
    case plat::LeftoverAction::InUse:
        return;
    case plat::LeftoverAction::Removed:
        view.addLog(path);
        view.addLog(kLogLeftoverRemoved);
        return;
    case plat::LeftoverAction::Restored:
        view.addLog(path);
        view.addLog(kLogLeftoverRestored);
        return;
    }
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

    InsertText insert(job.insertFile);
    SpliceOptions splice;
    splice.skipUnchanged = options.skipUnchanged;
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
                if (entry.leftover) {
                    if (!options.writeNothing)
                        recoverLeftover(path, out);
                    continue;
                }
                // Folders (and "." and "..") match masks such as "*.*" but
                // can never be spliced; skip them without a message each.
                if (entry.attributes & plat::faDirectory)
                    continue;
                ++summary.checked;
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
                case PageOutcome::NotRead:
                case PageOutcome::Problem:
                    ++summary.problems;
                    break;
                }
                out.progress(summary);
            }
        }
    } catch (...) {
        // What was spliced before the error is still written and shown.
        if (writer)
            writer->finish();
        throw;
    }
    if (writer) {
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
