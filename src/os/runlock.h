// The lock that keeps two runs apart. A run holds it on its start folder's
// identity, so two runs whose trees overlap (the same folder, or one start
// folder inside the other's tree) never work at once, while runs on
// separate trees do not wait for each other.
//
// On POSIX the lock is flock on the folders' own descriptors: the start
// folder exclusive, every folder above it shared, taken from the top down.
// Nothing is created in the tree, so there is no lock file another account
// could plant or replace by a link. On Windows, where folders cannot be
// locked, named mutexes stand in (see os/windows/runlock.cpp for the one
// case they do not cover).
//
// Calling sequence: tryTake until it succeeds (the policy of waiting and
// of saying so is the run's, engine/batchrun.cpp); the lock goes with the
// object, on the thread that took it.
#pragma once

#include <memory>
#include <string>

namespace sw::plat {

class RunLock {
public:
    RunLock();
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock for a run in `startDir` without waiting; false when
    // another run holds it. A folder that cannot be opened or locked (not
    // readable for this user, a file system without locks) is passed over:
    // the run then goes unguarded there rather than not at all.
    [[nodiscard]] bool tryTake(const std::string& startDir);

private:
    struct Held; // what each system holds
    std::unique_ptr<Held> m_held;
};

} // namespace sw::plat
