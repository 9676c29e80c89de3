// What the trust tests share: a site below "site" in a temporary folder,
// the menu in "ins.txt", markers "<s>" and "<e>", mask "*.htm", and a run of
// that job in this process.
#pragma once

#include <string>

#include "engine/batchrun.h"
#include "support/testsupport.h"

namespace sw::test {

inline const std::string kSiteMenu = "<li>menu</li>\n";

struct SiteRun {
    SiteRun()
    {
        dir.write("ins.txt", kSiteMenu);
        job.startDir = dir.file("site");
        job.insertFile = dir.file("ins.txt");
        job.startMarker = "<s>";
        job.endMarker = "<e>";
        job.masks = {"*.htm"};
        ff.SetFileAttr({TFileAttrKind::ffaAnyFile});
        ff.SetInSubFolders(true);
    }
    RunSummary runOnce(RecordingView& view, const RunOptions& options = {})
    {
        return RunBatch(job, ff, view, options);
    }

    TempDir dir;
    JobSettings job;
    TFindFile ff;
};

} // namespace sw::test
