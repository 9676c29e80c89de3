// The copy of a page with several links that is rewritten in place, as its
// file lays it out: the record (tempname.h), the page's old bytes, its new
// bytes. Making one, reading one back and putting a page right from one is
// the same on every system; each system's tempfile.cpp and leftover.cpp only
// create, open, name, lock and remove the files around these steps.
//
// Everything goes a chunk at a time, so that a page of any size takes
// bounded memory.
//
// Error handling: the file steps return 0 or the system's error; the copy's
// steps a WriteResult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/filehandle.h"
#include "os/leftover.h"
#include "os/sha256.h"
#include "os/tempfile.h"
#include "os/tempname.h"
#include "os/writeresult.h"

namespace sw::plat {

// The stretches of a copy or a page are handled this many bytes at a time.
inline constexpr std::size_t kCopyChunk = 1u << 20;

// Copies `size` bytes of `from` at `fromOffset` to `to` at `toOffset`, a
// chunk at a time, adding them to `hash` if given: 0 or the system's error.
int copyRange(const FileHandle& from, std::int64_t fromOffset, std::uint64_t size, const FileHandle& to,
              std::int64_t toOffset, Sha256* hash = nullptr);
// Adds `size` bytes of `file` at `offset` to `hash`, a chunk at a time.
int hashRange(const FileHandle& file, std::int64_t offset, std::uint64_t size, Sha256& hash);

// Writes the `size` bytes of `from` at `offset` over the whole file and
// makes them durable, the sync past the fault points (for putting a page
// back): 0 or the system's error.
int overwriteFrom(const FileHandle& file, const FileHandle& from, std::int64_t offset, std::uint64_t size);

// CopyLayout (where a copy's old and new bytes lie) is in tempfile.h.

// Fills `copy`, a new empty file: the first `record.oldSize` bytes of
// `page`, then the new bytes, then the record (the page's name, identity and
// owner as given; sizes and hashes as written) at its start. The copy is not
// synced.
WriteResult writeCopy(const FileHandle& page, CopyRecord record, const FileHandle& copy,
                      const TempFile::NewBytes& newBytes, CopyLayout& layout);

// Reads back the record of a copy of `copySize` bytes named `copyName` and
// checks it against what the copy holds and against its name, which holds
// the page's name (cut short only where `nameMayBeCut`), and, where the
// system tells a file's owner, against `owner`. A copy that fails a check is
// refused: `outcome` says so and the result why.
WriteResult readCopy(const FileHandle& copy, std::uint64_t copySize, const std::string& copyName, bool nameMayBeCut,
                     const std::uint64_t* owner, CopyRecord& record, CopyLayout& layout, LeftoverOutcome& outcome);

// Puts a page of `pageSize` bytes right from its copy, as leftover.h says:
// `action` becomes Discarded (the page is old or new), Restored (it was
// torn: its old bytes are back and durable) or PageEdited (left alone).
WriteResult settlePage(const FileHandle& page, std::uint64_t pageSize, const FileHandle& copy,
                       const CopyLayout& layout, LeftoverAction& action);

} // namespace sw::plat
