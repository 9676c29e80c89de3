#include "batchrun.h"

#include "dirsearch.h"
#include "paths.h"
#include "splice.h"

namespace sw {

void RunBatch(const JobSettings& job, TFindFile& ff, RunView& view)
{
    view.clearFilesChanged();
    view.clearLog();

    // Taken once, at the start: the run works through the masks as they were
    // when it began.
    const std::size_t maskCount = job.masks.size();
    if (maskCount == 0)
        return;

    // The finder would silently keep its previous folder and splice the
    // files there instead.
    if (!plat::directoryExists(job.startDir)) {
        view.showMessage(kMsgStartDirNotFound + job.startDir);
        return;
    }

    for (std::size_t i = 0; i < maskCount; ++i) {
        ff.SetFileMask(job.masks[i]);
        ff.SetPath(job.startDir);
        TStringList files; // freed on every path, also when an error passes
        files.Assign(ff.Search());
        for (int k = 0; k < files.Count(); ++k) {
            // Folders (and "." and "..") match masks such as "*.*" but can
            // never be spliced; skip them without a message each.
            if (files.Objects(k) & plat::faDirectory)
                continue;
            ProcessFile(files.Strings(k), job, view);
        }
    }
}

} // namespace sw
