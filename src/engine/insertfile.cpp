// The insert file's settle policy, the same on every system.
#include "engine/insertfile.h"

#include <chrono>
#include <thread>

#include "core/errors.h"
#include "os/oserror.h"
#include "os/sharedread.h"

namespace sw::plat {

namespace {

// The table's error, with the file's path and the system's reason; a wait
// that a stop ended is no error, the run ends as stopped.
[[noreturn]] void throwFailure(const std::string& path, int err)
{
    if (err == kWaitStopped)
        throw InsertFileWaitStopped();
    throw FileInOutError{ioErrorFromOs(err), path, osErrorText(err)};
}

void readOrThrow(SharedRead& file, std::string& bytes, std::size_t limit, const std::string& path)
{
    bool tooLarge = false;
    if (const int err = file.readAll(bytes, limit, tooLarge))
        throwFailure(path, err);
    if (tooLarge)
        throw AppError("The insert file is larger than " + std::to_string(limit >> 20) + " MiB: " + path +
                       ". Nothing done");
}

SharedRead::Stamp stampOrThrow(const SharedRead& file, const std::string& path)
{
    SharedRead::Stamp stamp;
    if (const int err = file.stamp(stamp))
        throwFailure(path, err);
    return stamp;
}

} // namespace

std::string readInsertFile(const std::string& path, std::size_t limit, const std::atomic<bool>* stop)
{
    SharedRead file(stop);
    if (const int err = file.open(path))
        throwFailure(path, err);
    std::string bytes;
    if (!file.regular()) {
        readOrThrow(file, bytes, limit, path);
        return bytes;
    }
    // An editor may be saving the file in place right now: a read is taken
    // only when a second one a moment later finds the same bytes and the
    // file unchanged in between, so a run never gets half a menu (or none).
    constexpr auto kSettle = std::chrono::milliseconds(50);
    SharedRead::Stamp before = file.stampAtOpen();
    readOrThrow(file, bytes, limit, path);
    {
        // A file whose last change (its ctime, which no program can set
        // back) lies seconds in the past, and that did not change while it
        // was read, is not being saved now: no need to wait for a second look.
        constexpr std::int64_t kQuietSeconds = 2;
        const SharedRead::Stamp after = stampOrThrow(file, path);
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        if (after == before && after.changed <= now && now - after.changed > kQuietSeconds)
            return bytes;
    }
    std::string again;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::this_thread::sleep_for(kSettle);
        if (stop && stop->load(std::memory_order_relaxed))
            throw InsertFileWaitStopped();
        readOrThrow(file, again, limit, path);
        const SharedRead::Stamp after = stampOrThrow(file, path);
        if (after == before && again == bytes)
            return bytes;
        bytes.swap(again);
        before = after;
    }
    throw AppError("The insert file keeps changing: " + path + ". Nothing done");
}

} // namespace sw::plat
