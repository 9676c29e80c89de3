// What the text reader and the page file share on POSIX: the advisory lock
// taken without waiting, and reading a whole file.
#pragma once

#include <cstddef>
#include <string>

namespace sw::plat {

// Takes a flock without waiting. Returns 0 or the reason it failed.
int lockNoWait(int fd, int operation);

// Appends every remaining byte of `fd`, reading the `sizeSeen` bytes its
// size promised straight into place; throws EInOutError and then leaves
// `bytes` as it came. With `pastSize` false, a file that gave all the bytes
// its size promised is not read further (where a later check of its size
// would tell that it grew).
void readRemaining(int fd, std::size_t sizeSeen, std::string& bytes, bool pastSize = true);

} // namespace sw::plat
