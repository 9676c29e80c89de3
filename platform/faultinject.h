// A test-only seam in the file layer: makes chosen system calls of
// a page's replacement fail with a chosen error, or write less than asked, so
// tests can show that a failed replacement leaves the original intact. When
// nothing is armed, each call costs one load and compare.
#pragma once

#include <cstddef>

namespace sw::plat::testing {

enum class FaultPoint {
    CreateTemp, // creating the temporary file
    Write,      // each writev
    Sync,       // fdatasync
    Close,      // closing the temporary file
    Rename,     // renaming it over the target
    BatchSync,  // the one sync of a batch of replacements
    FolderSync, // syncing a folder after its renames
};

// The next `times` calls at `point` fail with `osError` (a negative count:
// every call until cleared).
void injectFault(FaultPoint point, int osError, int times = -1);

// Each writev puts out at most `bytes` bytes (0: no limit), as a pipe or a
// full disk may.
void limitWriteSize(std::size_t bytes);

// Disarms everything.
void clearFaults();

// Disarms everything when the scope ends.
struct FaultScope {
    FaultScope() = default;
    ~FaultScope() { clearFaults(); }
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

} // namespace sw::plat::testing
