/*
 * Writes a copy as record slot, old bytes, new bytes, and later judges a page against it.
 * writeCopy fills the file and hands back a CopyLayout, whose offsets the later steps use to find
 * either stretch. On recovery readCopy must accept the copy first, since settlePage compares and
 * restores from the layout alone without checking hashes again. comparePage then classifies the
 * page, and a torn one goes through overwriteFrom, which TempFile's own undo shares. Bulk copying
 * and hashing run through forEachChunk, which stops at the first nonzero result.
 */
#include "os/oldcopy.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace sw::plat {

namespace {

// Calls `each` with every chunk of `size` bytes of `file` from `offset` and
// that chunk's place among them: 0, or the first error, the read's or each's.
template <typename Each>
int forEachChunk(const FileHandle& file, std::int64_t offset, std::uint64_t size, Each&& each)
{
    std::string chunk;
    for (std::uint64_t done = 0; done < size;) {
        // The last chunk may be short: 2.5 MiB goes as 1, 1 and 0.5 MiB. A size of 0 never enters
        // the loop, so `each` is not called and the result is 0.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, size - done));
        const auto at = static_cast<std::int64_t>(done);
        if (const int err = readAt(file, offset + at, n, chunk))
            return err;
        if (const int err = each(std::string_view(chunk), at))
            return err;
        done += n;
    }
    return 0;
}

WriteResult refused(LeftoverOutcome& outcome, const char* why)
{
    outcome.action = LeftoverAction::Refused;
    return WriteResult::failed(why);
}

// How the page's bytes stand to the copy's old and new bytes.
enum class PageState { Old, New, Torn, Other };

// Read side by side a chunk at a time. The bytes a crash in the rewrite can
// leave: the new bytes up to some point and the old ones after it, in a file
// as long as the longer of the old bytes and the new ones written so far.
int comparePage(const FileHandle& page, std::uint64_t pageSize, const FileHandle& copy, const CopyLayout& layout,
                PageState& state)
{
    const std::uint64_t oldSize = layout.oldSize;
    const std::uint64_t newSize = layout.newSize;
    // newPrefix: how far the page is the new bytes; oldFrom: from where on
    // it is the old bytes (same length only).
    std::uint64_t newPrefix = 0;
    // Once a byte differs from the new text, later chunks must not add to newPrefix, or matches
    // beyond the gap would count as part of the prefix.
    bool newPrefixEnded = false;
    std::uint64_t oldFrom = 0;
    const bool sameAsOld = pageSize == oldSize;
    std::string now;
    std::string old;
    std::string fresh;
    for (std::uint64_t done = 0; done < pageSize;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, pageSize - done));
        const auto at = static_cast<std::int64_t>(done);
        if (const int err = readAt(page, at, n, now))
            return err;
        if (!newPrefixEnded) {
            // The new text can end inside this chunk or before it. The test keeps the unsigned
            // subtraction from wrapping, and a page byte past the new text ends the prefix because
            // i stays below n.
            const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(n, newSize > done ? newSize - done : 0));
            if (const int err = readAt(copy, layout.newAt() + at, m, fresh))
                return err;
            std::size_t i = 0;
            while (i < m && now[i] == fresh[i])
                ++i;
            newPrefix += i;
            newPrefixEnded = i < n;
        }
        if (sameAsOld) {
            if (const int err = readAt(copy, layout.oldAt() + at, n, old))
                return err;
            // Scanning backwards finds the chunk's last difference. A later chunk overwrites the
            // value of an earlier one, so oldFrom ends up just past the last difference in the
            // whole page, or 0 if there is none.
            for (std::size_t i = n; i > 0; --i)
                if (now[i - 1] != old[i - 1]) {
                    oldFrom = done + i;
                    break;
                }
        }
        done += n;
    }
    // Whole texts are tested before torn ones, since a complete page also satisfies the torn
    // conditions. A page longer than the old text must be new bytes throughout. Otherwise the
    // length must still be the old one and the two stretches must meet or overlap: with old
    // "abcdef", new "XYcZ" and page "XYcdef", newPrefix is 3 and oldFrom is 2, so the page is
    // torn. With page "XYcdeQ" oldFrom is 6, which makes it Other.
    if (sameAsOld && oldFrom == 0)
        state = PageState::Old;
    else if (pageSize == newSize && newPrefix == pageSize)
        state = PageState::New;
    else if (pageSize > oldSize)
        state = pageSize <= newSize && newPrefix == pageSize ? PageState::Torn : PageState::Other;
    else
        state = sameAsOld && oldFrom <= newPrefix ? PageState::Torn : PageState::Other;
    return 0;
}

} // namespace

int hashRange(const FileHandle& file, std::int64_t offset, std::uint64_t size, Sha256& hash)
{
    return forEachChunk(file, offset, size, [&](std::string_view chunk, std::int64_t) {
        hash.add(chunk);
        return 0;
    });
}

int copyRange(const FileHandle& from, std::int64_t fromOffset, std::uint64_t size, const FileHandle& to,
              std::int64_t toOffset, Sha256* hash)
{
    return forEachChunk(from, fromOffset, size, [&](std::string_view chunk, std::int64_t at) {
        if (hash)
            hash->add(chunk);
        // `at` counts from the start of the stretch, not of the source file, so source and target
        // offsets may differ.
        return writePieces(to, std::span(&chunk, 1), toOffset + at);
    });
}

int overwriteFrom(const FileHandle& file, const FileHandle& from, std::int64_t offset, std::uint64_t size)
{
    int err = copyRange(from, offset, size, file, 0);
    // Cutting matters when the page had grown: with 5 old bytes and a torn page of 8, the last 3
    // would otherwise survive. The sync comes last so that it covers the new length too.
    if (!err)
        err = truncateTo(file, static_cast<std::int64_t>(size));
    if (!err)
        err = syncDataPastFaults(file);
    return err;
}

WriteResult writeCopy(const FileHandle& page, CopyRecord record, const FileHandle& copy,
                      const TempFile::NewBytes& newBytes, CopyLayout& layout)
{
    // Starts at zero because the callback below adds up the size piece by piece; the caller's
    // value is ignored.
    record.newSize = 0;
    record.oldHash = std::string(64, '0');
    record.newHash = std::string(64, '0');
    // The record's length does not depend on what it counts: the bytes go
    // after a slot for it, and the record into the slot once it is known.
    const auto recordSize = static_cast<std::int64_t>(encodeCopyRecord(record).size());
    Sha256 oldHash;
    Sha256 newHash;
    int err = copyRange(page, 0, record.oldSize, copy, recordSize, &oldHash);
    std::int64_t at = recordSize + static_cast<std::int64_t>(record.oldSize);
    if (!err)
        err = newBytes([&](std::string_view piece) {
            newHash.add(piece);
            if (const int putErr = writePieces(copy, std::span(&piece, 1), at))
                return putErr;
            at += static_cast<std::int64_t>(piece.size());
            record.newSize += piece.size();
            return 0;
        });
    if (err)
        return WriteResult::failed(err);
    record.oldHash = oldHash.hex();
    record.newHash = newHash.hex();
    // Tested before the header is written, so a copy without usable hashes gets no record.
    if (record.oldHash.empty() || record.newHash.empty())
        return WriteResult::failed("could not compute the copy's SHA-256");
    const std::string header = encodeCopyRecord(record);
    const std::string_view piece = header;
    if (const int writeErr = writePieces(copy, std::span(&piece, 1), 0))
        return WriteResult::failed(writeErr);
    layout = {.recordSize = recordSize, .oldSize = record.oldSize, .newSize = record.newSize};
    return {};
}

WriteResult readCopy(const FileHandle& copy, std::uint64_t copySize, const std::string& copyName, bool nameMayBeCut,
                     const std::uint64_t* owner, CopyRecord& record, CopyLayout& layout, LeftoverOutcome& outcome)
{
    std::string head;
    const auto headSize = std::min<std::uint64_t>(kCopyRecordMax, copySize);
    if (const int err = readAt(copy, 0, static_cast<std::size_t>(headSize), head))
        return WriteResult::failed(err);
    const std::size_t recordSize = parseCopyRecord(head, record);
    // These cheap tests come before any hashing. The sizes must fill the file exactly: a 300-byte
    // record with 1000 old and 1200 new bytes needs a copy of 2500. A null `owner` skips the owner
    // test.
    if (recordSize == 0 || (owner && record.owner != *owner) || copySize - recordSize != record.oldSize + record.newSize)
        return refused(outcome, "no record of its page");
    layout = {.recordSize = static_cast<std::int64_t>(recordSize), .oldSize = record.oldSize, .newSize = record.newSize};
    Sha256 oldHash;
    Sha256 newHash;
    if (const int err = hashRange(copy, layout.oldAt(), record.oldSize, oldHash))
        return WriteResult::failed(err);
    if (const int err = hashRange(copy, layout.newAt(), record.newSize, newHash))
        return WriteResult::failed(err);
    // Both stretches must match, because settlePage relies on the new bytes to classify the page
    // as much as on the old ones to restore it.
    if (oldHash.hex() != record.oldHash || newHash.hex() != record.newHash)
        return refused(outcome, "its record does not match what it holds");
    const std::string named = pageNameOfLeftover(copyName);
    // Where names may be cut, a leftover naming "index.h" fits a record for "index.html";
    // elsewhere the two must be equal.
    if (!(record.pageName == named || (nameMayBeCut && record.pageName.starts_with(named))))
        return refused(outcome, "its record names another page");
    return {};
}

WriteResult settlePage(const FileHandle& page, std::uint64_t pageSize, const FileHandle& copy,
                       const CopyLayout& layout, LeftoverAction& action)
{
    PageState state = PageState::Other;
    if (const int err = comparePage(page, pageSize, copy, layout, state))
        return WriteResult::failed(err);
    if (state == PageState::Old || state == PageState::New) {
        action = LeftoverAction::Discarded;
    } else if (state == PageState::Torn) {
        // The action becomes Restored only after the write, cut and sync have all succeeded; on an
        // error it keeps the value the caller passed in.
        if (const int err = overwriteFrom(page, copy, layout.oldAt(), layout.oldSize))
            return WriteResult::failed(err);
        action = LeftoverAction::Restored;
    } else {
        action = LeftoverAction::PageEdited;
    }
    return {};
}

// The rewrite and its undoing are the same on every system.

int TempFile::restoreOriginalTo(const FileHandle& page) const
{
    return overwriteFrom(page, m_file, m_copy.oldAt(), m_copy.oldSize);
}

// The order of writing first and cutting afterwards is what comparePage depends on. Cutting 10 old
// bytes to 4 first could leave a crashed page of 4 old bytes, which matches neither length rule
// and would be taken for an edit. Unlike restoreOriginalTo, this does not sync the page.
int TempFile::writeNewBytesTo(const FileHandle& page) const
{
    int err = copyRange(m_file, m_copy.newAt(), m_copy.newSize, page, 0);
    if (!err)
        err = truncateTo(page, static_cast<std::int64_t>(m_copy.newSize));
    return err;
}

} // namespace sw::plat
