#include "engine/replace/inplace.h"

#include "os/batchsync.h"

namespace sw::plat {

WriteResult rewriteInPlace(PageLock& page, TempFile& copy)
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
    // Writing clears the page's capabilities: they are set again afterwards,
    // so the run must be one that may set them, which is tried before the
    // page is touched (as for a new file, a page whose capabilities cannot
    // be kept is left alone).
    std::string capability;
    if (const int capErr = readCapability(out, capability))
        return WriteResult::failed("could not keep the file capabilities", capErr);
    if (const int capErr = writeCapability(out, capability))
        return WriteResult::failed("could not keep the file capabilities", capErr);
    int err = copy.writeNewBytesTo(out);
    if (!err)
        err = writeCapability(out, capability);
    if (!err)
        err = syncData(out);
    if (err) {
        // Put the original back from the copy; if even that fails, the copy
        // stays for the next run to restore.
        if (copy.restoreOriginalTo(out) == 0 && writeCapability(out, capability) == 0)
            (void)copy.remove();
        copy.forget();
        return WriteResult::failed(err);
    }
    (void)copy.remove();
    return {};
}

} // namespace sw::plat
