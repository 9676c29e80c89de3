/*
 * Counts what a job's masks match by walking its start folder once per mask, and words the
 * question that shows the count. The count is exact only while it stays within `enough`, because
 * later masks are skipped after that.
 */
#include "form/runsize.h"

#include <vector>

#include "compat/direntry.h"
#include "core/numbertext.h"
#include "engine/findfile.h"

namespace sw {

std::uint64_t countFilesFound(const JobSettings& job, const TFindFile& like, const std::atomic<bool>* stop,
                              std::uint64_t enough)
{
    TFindFile ff;
    ff.SetFileAttr(like.FileAttr());
    ff.SetInSubFolders(like.InSubFolders());
    ff.SetStop(stop);
    std::uint64_t found = 0;
    for (const std::string& mask : job.masks) {
        // Tested between masks only: with `enough` 10 and masks finding 8, 7 and 5 files, the
        // result is 15.
        if (found > enough || (stop && stop->load()))
            break;
        ff.SetFileMask(mask);
        ff.SetPath(job.startDir);
        for (const FoundEntry& entry : ff.Search())
            if (entry.listError == 0 && !entry.leftover && !(entry.attributes & plat::faDirectory))
                ++found;
    }
    return found;
}

std::string manyFilesQuestion(const std::string& startDir, std::uint64_t found)
{
    return "The masks find " + groupedNumber(found) + " files under \"" + startDir +
           "\". The run would change every one of them that holds both markers.\n\nRun the job there?";
}

} // namespace sw
