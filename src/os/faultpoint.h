// Where the file layers let a test make a system call fail. Each point asks
// faultAt before its call; the programs link a definition that never fails
// (os/nofaults.cpp), the tests link one they can arm (testing/), so no
// program carries a switch that could make it fail on purpose.
#pragma once

#include <cstddef>

namespace sw::plat {

enum class FaultPoint {
    CreateTemp,   // creating the temporary file
    Write,        // each write of the replacement
    Sync,         // fdatasync
    Close,        // closing the temporary file
    Rename,       // renaming it over the target
    BatchSync,    // the one sync of a batch of replacements
    FolderSync,   // syncing a folder after its renames
    JournalWrite, // each write of the undo journal (on a thread of its own)
    OpenFolder,   // opening a folder for a directory search
    ReadFolder,   // each read of a folder's next entry (the last point)
};

// True, with the system's error to fail with, when the call at `point` is
// to fail.
bool faultAt(FaultPoint point, int& osError) noexcept;

// The most bytes one write may put out; 0 for no limit.
std::size_t writeLimit() noexcept;

} // namespace sw::plat
