// One page of a run, from its read to its replacement.
//
// The page is opened once and held under our lock (shared while it is read,
// exclusive once it is to be replaced) until its replacement is in place, so
// a program that takes the same lock before it writes never loses an edit to
// us. Just before the replacement goes in, the page's identity (device,
// inode, size, modification and change time) is compared with what was read;
// a page that changed in between is left alone (PageChanged).
//
// The replacement carries the page's owner, group, mode, ACLs and extended
// attributes; when one of them cannot be carried over, the page is left
// alone. Replacements may be written without syncing and then made durable
// together (syncReplacements) before they go in, so a batch of pages costs
// one sync instead of one each. A crash at any moment leaves every page its
// old or its new version; what it may leave beside a page is named in
// tempname.h, and recoverLeftover() puts that right on a later run.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "os/textfile.h"

namespace sw::plat {

// Thrown by PageFile::commit when the page is no longer the file that was
// read: someone wrote to it, or put another file in its place.
class PageChanged : public AppError {
public:
    PageChanged() : AppError("the file changed since it was read") {}
};

class PageFile {
public:
    PageFile();
    ~PageFile(); // abandons an uncommitted replacement: nothing is left behind
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    // Opens the page for reading under the shared lock. False when it cannot
    // be read (missing, a folder, held for writing elsewhere, no access, a
    // path too long): osError() says why.
    bool open(const std::string& path);
    int osError() const noexcept;

    // Appends every byte of the page (as far as its size when opened);
    // throws EInOutError.
    void readAll(std::string& bytes);

    // Takes the page for replacing: the exclusive lock without waiting, and
    // the right to change it. False when another program holds it, it is
    // no regular file, or it may not be written: osError() says why.
    bool lockForReplace();

    // Writes the new contents (the pieces in order) beside the page, with the
    // page's permissions, unnamed where the file system allows. With `sync`
    // they are made durable now; otherwise syncReplacements must be called
    // before commit. Throws WriteFailed with the reason. A page with several
    // links is written in place at commit instead (every name shows the new
    // text), behind a synced copy of the original.
    void writeReplacement(std::span<const std::string_view> pieces, bool sync);

    // Puts the replacement in the page's place, after checking that the page
    // is still the file that was read. Throws PageChanged or WriteFailed; the
    // page is then as it was and nothing is left beside it. The old file
    // stays open and locked until release().
    void commit();

    // Lets go of the page after commit. A program that does not lock may
    // still have appended to the old file between the check and the rename
    // (or just after it, through a descriptor it opened before): what it
    // appended there is appended to the new file now. Call it as late as
    // convenient (after the batch), so such a write has landed. The old file
    // and its lock go when this object goes or opens another: closing it
    // frees its blocks, which can wait for the disk.
    enum class LateWrites { None, Appended, Lost };
    LateWrites release();

    // The folder whose entries commit changed (for syncFolder), empty when it
    // changed none.
    const std::string& changedFolder() const noexcept;

    // Gives up the replacement and the lock.
    void abandon() noexcept;

    // Lets a batch sync reach the replacement's descriptor and device, and
    // say that it is durable now.
    std::intptr_t replacementHandle() const noexcept;
    std::uint64_t device() const noexcept;
    void markSynced() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Makes the replacements of several pages durable at once (on Linux one
// syncfs per file system, elsewhere a flush of each). Throws WriteFailed; a
// failure leaves every page of the batch as it was.
void syncReplacements(std::span<PageFile* const> pages);

// Makes the changes of a folder's entries durable (renames, removals).
// Returns 0 or the system's error.
int syncFolder(const std::string& folder);

// A file a crashed run left beside a page (see tempname.h).
enum class LeftoverAction {
    Removed,  // a temporary file, removed
    Restored, // the copy of a page rewritten in place: the page restored from it, the copy removed
    InUse,    // a run is using it right now: left alone
};
// Throws WriteFailed when it cannot be put right.
LeftoverAction recoverLeftover(const std::string& path);

// Lets the process hold as many files open as a batch needs, as far as the
// system allows; returns how many it may hold now.
std::size_t raiseOpenFileLimit(std::size_t wanted) noexcept;

} // namespace sw::plat
