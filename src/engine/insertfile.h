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

#include <atomic>
#include <cstddef>
#include <exception>
#include <string>

namespace sw::plat {

// The run was asked to stop while it waited for the insert file (a FIFO
// whose writer does not come): not an error, the run ends as stopped.
class InsertFileWaitStopped : public std::exception {
public:
    const char* what() const noexcept override { return "Stopped while waiting for the insert file"; }
};

// Throws FileInOutError for every failure to open or read (the code follows
// the system's error; the path and the reason come with it), and AppError
// when the file holds more than `limit` bytes or keeps changing. Once
// `stop` is set, every wait ends within a tenth of a second with
// InsertFileWaitStopped.
std::string readInsertFile(const std::string& path, std::size_t limit, const std::atomic<bool>* stop = nullptr);

} // namespace sw::plat
