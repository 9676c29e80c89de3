// Durability for a batch of replacements: the new files synced together
// before they go in, and the folders whose names changed synced after.
// (git's batch fsync and dpkg's deferred sync follow the same order.)
//
// Calling sequence, for a batch of pages (pagefile.h):
//   syncFiles(every new file)    one device flush where the system allows
//   the renames
//   syncFolder(each folder)      once, after all its renames
//
// Error handling: syncFiles returns a WriteResult; after a failure no page
// of the batch may go in. syncFolder returns 0 or the system's error: the
// pages are replaced then, only their new names may not survive a power
// loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "os/filehandle.h"
#include "os/writeresult.h"

namespace sw::plat {

struct SyncTarget {
    const FileHandle* file;
    std::uint64_t device;
};

// Makes every file durable (on Linux one syncfs per file system, elsewhere
// a flush of each).
WriteResult syncFiles(std::span<const SyncTarget> files);

// Makes the changes of a folder's entries durable (renames, removals).
// Returns 0 or the system's error.
int syncFolder(const std::string& folder);

// Lets the process hold as many files open as a batch needs, as far as the
// system allows; returns how many it may hold now.
std::size_t raiseOpenFileLimit(std::size_t wanted) noexcept;

// Makes blocks of a megabyte and more (a large page's bytes, its new
// contents) go back to the system as soon as they are freed. Otherwise the
// allocator keeps each one in the pool of the thread that freed it, and a
// run over pages of several megabytes held several times the pages it works
// on. Called once, at the start of a program.
void returnLargeBlocks() noexcept;

} // namespace sw::plat
