// A file opened to be read whole, for the insert file's policy (engine/insertfile.h).
// Each call returns 0, the system's error, or kWaitStopped.
//
// Nothing here waits beyond a tenth of a second without looking at the
// stop flag: a FIFO whose writer never comes, or never writes, ends the
// wait once the run is asked to stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "os/filehandle.h"

namespace sw::plat {

// Returned instead of an error when the stop flag was set during a wait.
inline constexpr int kWaitStopped = -1;

class SharedRead {
public:
    // `stop`, when given, ends any wait for the file's bytes.
    explicit SharedRead(const std::atomic<bool>* stop = nullptr) : m_stop(stop) {}

    // A folder is refused. A regular file is held under the shared lock;
    // a FIFO is opened at once, and its reads wait until its writer comes.
    [[nodiscard]] int open(const std::string& path);
    bool regular() const noexcept { return m_regular; }

    // What tells that the file changed: its size, modification and change
    // time (seconds since 1970 and nanoseconds).
    struct Stamp {
        std::int64_t size = 0;
        std::int64_t modified = 0, modifiedNs = 0;
        std::int64_t changed = 0, changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    [[nodiscard]] int stamp(Stamp& out) const;
    // As it was at the open, for a regular file.
    const Stamp& stampAtOpen() const noexcept { return m_opened; }

    // Replaces `bytes` with the file's contents: a regular file from its
    // start on every call, anything else onwards to its end. Stops with
    // `tooLarge` set as soon as there are more than `limit` bytes.
    [[nodiscard]] int readAll(std::string& bytes, std::size_t limit, bool& tooLarge);

private:
    bool stopRequested() const noexcept { return m_stop && m_stop->load(std::memory_order_relaxed); }

    const std::atomic<bool>* m_stop;
    FileHandle m_file;
    bool m_regular = false;
    Stamp m_opened;
};

} // namespace sw::plat
