// A unified diff of one file's old and new bytes, as `patch -p1` applies it:
// lines are split at LF only, so CR LF, a lone CR and NUL bytes travel inside
// the lines untouched, and a last line without a break is marked as such.
//
// Only the lines between the common head and tail of the two texts are
// compared, and that comparison gives up at a bounded amount of work: past
// it, the region is shown as removed and added whole. A large page whose
// menu changed costs one pass over its bytes, not a quadratic search.
#pragma once

#include <string>
#include <string_view>

namespace sw {

// "--- a/NAME", "+++ b/NAME" and the hunks (three lines of context). `name`
// uses '/' between folders. Empty when the texts are equal.
std::string unifiedDiff(std::string_view name, std::string_view before, std::string_view after);

// What a run that writes nothing shows of a page below `startDir`: its
// unified diff, named by its path relative to the folder, or for a page too
// large to hold the line that names it ("Files a/NAME and b/NAME differ (too
// large to show)"), which patch skips.
std::string pageDiff(const std::string& startDir, const std::string& path, std::string_view before,
                     std::string_view after);
std::string largePageDiff(const std::string& startDir, const std::string& path);

} // namespace sw
