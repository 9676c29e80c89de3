// Which entries of a folder a directory search keeps, and in what order: the
// original platform's FindFirst/FindNext rules, the same on every system.
//
// Each system's search (os/unix, os/windows) wraps its listing calls in a
// RawFolder and hands it to filterFolder, which asks it for the entries one
// at a time and keeps those that the mask and the attribute filter keep (or,
// in a whole listing, every entry with those marked). A RawFolder answers in
// order of cost, so that an entry its name already rules out costs no
// further system call: first the name, then the bits the listing itself
// gives, then the folder and link bits (on POSIX maybe a stat), last the
// read-only and archive bits (on POSIX a stat, made only when asked for).
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compat/direntry.h"
#include "compat/dirorder.h"
#include "compat/wildcard.h"

namespace sw::plat {

enum class DirListing {
    Matches, // the entries that match
    Whole,   // every entry, those that match marked
};

// The bits that leave an entry out when the requested attribute lacks them.
inline constexpr std::uint32_t kFilterBits = faHidden | faSysFile | faVolumeID | faDirectory;

// One folder as the system lists it, an entry at a time.
template <class F>
concept RawFolder = requires(F& folder, std::uint32_t& bits, bool wantReadOnly) {
    // Moves to the next entry; false at the end or when the listing failed.
    { folder.next() } -> std::same_as<bool>;
    // The system's error number when the folder could not be listed, or
    // stopped half-way; 0 otherwise.
    { folder.error() } -> std::same_as<int>;
    // The entry's name, and its short 8.3 name where the system keeps one
    // (empty otherwise); the mask may match either.
    { folder.name() } -> std::convertible_to<std::string_view>;
    { folder.shortName() } -> std::convertible_to<std::string_view>;
    // The bits the listing gives for nothing.
    { folder.listedBits() } -> std::same_as<std::uint32_t>;
    // Adds the folder and link bits; false when the entry has gone since it
    // was listed, and then it is left out.
    { folder.addTypeBits(bits) } -> std::same_as<bool>;
    // Adds the rest: read-only (looked up only when wanted) and archive.
    { folder.addLastBits(bits, wantReadOnly) } -> std::same_as<void>;
    // Whether the system already lists in the order of dirEntryBefore.
    { folder.listsInFolderOrder() } -> std::same_as<bool>;
};

// The entries that a search of `folder` with this mask and attribute gives,
// in the original's order. A folder that cannot be listed, or fails
// half-way, gives none: the result is its error number, 0 on success.
template <RawFolder Folder>
int filterFolder(Folder& folder, std::string_view mask, std::uint32_t attr, DirListing listing,
                 std::vector<DirEntry>& entries)
{
    const WildcardMask matcher(mask);
    const bool whole = listing == DirListing::Whole;
    const bool wantReadOnly = (attr & faReadOnly) != 0;
    const auto passes = [attr](std::uint32_t bits) { return (bits & ~attr & kFilterBits) == 0; };

    while (folder.next()) {
        const std::string_view name = folder.name();
        const std::string_view shortName = folder.shortName();
        bool matches = matcher.matches(name) || (!shortName.empty() && matcher.matches(shortName));
        if (!matches && !whole)
            continue;
        std::uint32_t bits = folder.listedBits();
        matches = matches && passes(bits);
        if (!matches && !whole)
            continue;
        if (!folder.addTypeBits(bits))
            continue;
        matches = matches && passes(bits);
        if (!matches && !whole)
            continue;
        folder.addLastBits(bits, wantReadOnly);
        entries.push_back(DirEntry{std::string(name), bits, matches});
    }
    if (const int error = folder.error(); error != 0) {
        entries.clear(); // a folder that fails half-way is one that cannot be read
        return error;
    }
    if (!folder.listsInFolderOrder())
        std::sort(entries.begin(), entries.end(), dirEntryBefore);
    return 0;
}

} // namespace sw::plat
