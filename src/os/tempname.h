// The names of the files a run leaves beside a page for a moment: the new
// contents before they replace the page (".NAME.swtmp-XXXXXX"), and the copy
// of a page with several links that is rewritten in place
// (".NAME.swold-XXXXXX"). Both are hidden, so a finder that follows the
// usual masks never lists them; a run that meets one left by a crash never
// takes it for a page.
//
// The copy opens with a record of what it is for: the page's name, device
// and inode, the user of the run that made it, and the size and SHA-256 of
// the page's old bytes and of its new bytes, which follow the record in
// that order. The record proves nothing by itself (anybody can write one);
// it counts only in a copy that only the run's user could have made
// (leftover.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sw::plat {

enum class LeftoverKind { None, Temp, OldCopy };

inline constexpr std::string_view kTempTag = ".swtmp-";
inline constexpr std::string_view kOldCopyTag = ".swold-";
inline constexpr std::size_t kLeftoverSuffixLength = 6; // the XXXXXX

// What a file name says it is: one of ours, or a page.
LeftoverKind leftoverKind(std::string_view name);

// The page name a leftover belongs to (".a.htm.swold-Ab12Cd" gives "a.htm"),
// cut short where the page's name was too long to fit.
std::string pageNameOfLeftover(std::string_view name);

struct CopyRecord {
    std::string pageName; // the name in the copy's folder, never a path
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t owner = 0; // the user of the run that made the copy
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    std::string oldHash; // SHA-256, 64 lower-case hex digits
    std::string newHash;
};

// The longest record parseCopyRecord accepts (a name of up to 255 bytes).
inline constexpr std::size_t kCopyRecordMax = 512;

std::string encodeCopyRecord(const CopyRecord& record);

// Reads the record at the start of `bytes`: its length, or 0 when `bytes`
// holds no complete, well-formed record.
std::size_t parseCopyRecord(std::string_view bytes, CopyRecord& record);

} // namespace sw::plat
