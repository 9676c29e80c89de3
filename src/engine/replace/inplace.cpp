#include "engine/replace/inplace.h"

#include <span>

#include "os/batchsync.h"

namespace sw::plat {

WriteResult rewriteInPlace(PageLock& page, TempFile& copy, std::string_view contents)
{
    // The copy of the original goes under its lasting name, durably, before
    // the page is touched.
    if (WriteResult kept = copy.keepAsOldCopy(page); !kept.ok())
        return kept;
    if (const int err = syncFolder(page.folder()))
        return WriteResult::failed(err);
    if (!page.unchanged())
        return WriteResult::pageChanged();
    FileHandle out;
    if (WriteResult opened = page.openForWriting(out); !opened.ok())
        return opened;
    int err = writePieces(out, std::span(&contents, 1), 0);
    if (!err)
        err = truncateTo(out, static_cast<std::int64_t>(contents.size()));
    if (!err)
        err = syncData(out);
    if (err) {
        // Put the original back from the copy; if even that fails, the copy
        // stays for the next run to restore.
        if (copy.restoreOriginalTo(out) == 0)
            (void)copy.remove();
        copy.forget();
        return WriteResult::failed(err);
    }
    (void)copy.remove();
    return {};
}

} // namespace sw::plat
