// Reading a whole file on POSIX, shared by the text reader and the page file.
#pragma once

#include <cstddef>
#include <string>

namespace sw::plat {

// Appends every remaining byte of `fd`, reading the `sizeSeen` bytes its
// size promised straight into place; throws EInOutError and then leaves
// `bytes` as it came.
void readRemaining(int fd, std::size_t sizeSeen, std::string& bytes);

} // namespace sw::plat
