// A batch's durability on Windows: each new file is flushed; a move with
// write-through is durable once it returns, so folders need nothing.
#include "os/batchsync.h"

#include "os/faultpoint.h"

namespace sw::plat {

WriteResult syncFiles(std::span<const SyncTarget> files)
{
    if (int fault = 0; faultAt(FaultPoint::BatchSync, fault))
        return WriteResult::failed(fault);
    for (const SyncTarget& target : files)
        if (*target.file)
            if (const int err = syncData(*target.file))
                return WriteResult::failed(err);
    return {};
}

int syncFolder(const std::string&) { return 0; }

std::size_t raiseOpenFileLimit(std::size_t wanted) noexcept { return wanted; }

// The system's heap returns large blocks by itself.
void returnLargeBlocks() noexcept {}

} // namespace sw::plat
