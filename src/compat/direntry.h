// A folder entry as a directory search gives it: its name and the
// attribute bits of the original platform.
#pragma once

#include <cstdint>
#include <string>

namespace sw::plat {

enum : std::uint32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faAnyFile = 0x3F,
    faSymLink = 0x400, // a symbolic link (reparse point); never filters
    faDevice = 0x800,  // a device, FIFO or socket, itself or behind a link (POSIX); never filters
};

struct DirEntry {
    std::string name;        // the long name, bytes as the system gives them
    std::uint32_t attr = 0;  // fa* bits
    bool matches = true;     // kept by the mask and the filter (false only in a whole listing)
};

} // namespace sw::plat
