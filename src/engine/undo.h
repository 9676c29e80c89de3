// Undo of the last run on a folder: every page that run replaced gets its
// old contents back, if it still holds exactly what the run wrote. The undo
// goes the way a run's pages go (the page locked, checked unchanged since
// it was read, replaced by a rename or rewritten in place), and is itself
// journaled, so a second undo takes it back.
//
// A page that was never replaced (the run was killed before its batch was
// renamed) already holds its old contents and is left alone without a
// word. A page that holds anything else was changed since: it is left
// alone and named, as is a page too large to have been kept and one that
// is gone.
#pragma once

#include <optional>
#include <string>

#include "core/runlog.h"
#include "engine/batchrun.h"

namespace sw {

inline constexpr const char* kMsgNothingToUndo = "No run to undo in this folder: ";
inline constexpr const char* kLogUndoPageChanged = "ERR: The file changed since that run. Not undone...";
inline constexpr const char* kLogUndoTooLarge = "ERR: The file was too large to keep for undo. Not undone...";
inline constexpr const char* kLogUndoPageGone = "ERR: The file is gone. Not undone...";

// The number of pages the last run on `startDir` recorded in the journal
// below `stateFolder`; nothing when there is no run to undo.
std::optional<std::size_t> PagesToUndo(const std::string& stateFolder, const std::string& startDir);

// Undoes the last run on `startDir`, with its journal below
// options.journalFolder (none: there is no run to undo); the pages restored go to Files changed
// (summary.changed), the others to the Log as problems. Waits for another
// run on the tree as a run does (options.noWait, options.stop). Throws
// AppError when the undo's own journal cannot be begun: nothing is then
// restored.
RunSummary UndoLastRun(const std::string& startDir, RunLog& view, const RunOptions& options);

} // namespace sw
