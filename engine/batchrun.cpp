#include "batchrun.h"

#include "dirsearch.h"
#include "oserror.h"
#include "paths.h"
#include "splice.h"

namespace sw {

namespace {

bool stopRequested(const RunOptions& options)
{
    return options.stop && options.stop->load(std::memory_order_relaxed);
}

} // namespace

RunSummary RunBatch(const JobSettings& job, TFindFile& ff, RunView& view, const RunOptions& options)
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
    splice.writeNothing = options.writeNothing;
    splice.skipUnchanged = options.skipUnchanged;

    for (std::size_t i = 0; i < maskCount && !summary.stopped; ++i) {
        summary.maskIndex = i + 1;
        view.progress(summary);
        ff.SetFileMask(job.masks[i]);
        ff.SetPath(job.startDir);
        TStringList files; // freed on every path, also when an error passes
        files.Assign(ff.Search());
        for (int k = 0; k < files.Count(); ++k) {
            if (stopRequested(options)) {
                summary.stopped = true;
                break;
            }
            const std::uint32_t object = files.Objects(k);
            if (object & kSearchFailed) {
                ++summary.problems;
                view.addLog(files.Strings(k));
                const std::string reason = plat::osErrorText(searchError(object));
                view.problem({files.Strings(k), kLogCannotList1 + reason + kLogCannotList2, reason, false});
                continue;
            }
            // Folders (and "." and "..") match masks such as "*.*" but can
            // never be spliced; skip them without a message each.
            if (object & (plat::faDirectory | kLeftover))
                continue;
            ++summary.checked;
            switch (ProcessFile(files.Strings(k), job, view, insert, splice)) {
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
            view.progress(summary);
        }
    }
    if (summary.stopped)
        view.addLog(kLogRunStopped);
    view.progress(summary);
    return summary;
}

} // namespace sw
