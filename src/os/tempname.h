// The names of the files a run leaves beside a page for a moment: the new
// contents before they replace the page (".NAME.swtmp-XXXXXX"), and the copy
// of a page with several links that is rewritten in place
// (".NAME.swold-XXXXXX"). Both are hidden, so a finder that follows the
// usual masks never lists them; a run that meets one left by a crash never
// takes it for a page.
#pragma once

#include <string>
#include <string_view>

namespace sw::plat {

enum class LeftoverKind { None, Temp, OldCopy };

inline constexpr std::string_view kTempTag = ".swtmp-";
inline constexpr std::string_view kOldCopyTag = ".swold-";
inline constexpr std::size_t kLeftoverSuffixLength = 6; // the XXXXXX

// What a file name says it is: one of ours, or a page.
LeftoverKind leftoverKind(std::string_view name);

// The page name a leftover belongs to (".a.htm.swold-Ab12Cd" gives "a.htm").
std::string pageNameOfLeftover(std::string_view name);

} // namespace sw::plat
