// The insert file, read whole.
//
// A regular file is read under the sharing rule (a file held open for
// writing elsewhere cannot be read; on POSIX an advisory flock taken
// without waiting) once it has been quiet for a moment and unchanged while
// it was read: an editor saving it in place must not hand us half a menu.
// It is read again until two reads a moment apart agree, unless its last
// change lies seconds in the past. A pipe or a FIFO is read to its end.
//
// The policy is here, once (insertfile.cpp); the system calls are in
// os/sharedread.h, one implementation per system.
#pragma once

#include <cstddef>
#include <string>

namespace sw::plat {

// Throws FileInOutError for every failure to open or read (the code follows
// the system's error; the path and the reason come with it), and AppError when the file holds more than `limit`
// bytes or keeps changing.
std::string readInsertFile(const std::string& path, std::size_t limit);

} // namespace sw::plat
