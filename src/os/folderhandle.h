// A folder held open, so that what lies in it is found by name in it and
// not along a path that somebody else could change between two steps of a
// run (a folder swapped for a link after it was listed).
//
// The run's start folder is opened once by its path (links in that path are
// the user's choice); every folder below it is opened from a held folder,
// one name at a time, never through a symbolic link.
//
// On POSIX the handle is a descriptor: openChild is openat with O_NOFOLLOW,
// and openBeneath is openat2 with RESOLVE_BENEATH and no links where the
// kernel has it, a walk of openat calls otherwise. Windows has no such calls
// for us: a folder there is its path, opened as before, and links are
// followed as they always were.
//
// Error handling: each open returns 0 or the system's error (ELOOP or
// ENOTDIR for a link where a folder was).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "os/filehandle.h"

namespace sw::plat {

class FolderHandle {
public:
    FolderHandle() = default;
    FolderHandle(FolderHandle&&) noexcept = default;
    FolderHandle& operator=(FolderHandle&&) noexcept = default;

    // The start folder by its path. realPath() is then that folder with
    // every link resolved.
    [[nodiscard]] int openStart(const std::string& path);
    // The folder `name` in this one, not through a link.
    [[nodiscard]] int openChild(const std::string& name, FolderHandle& out) const;
    // The folder `relative` below this one ('/' between names, empty for
    // this one), with no link on the way and never leaving this one.
    [[nodiscard]] int openBeneath(std::string_view relative, FolderHandle& out) const;

    bool isOpen() const noexcept { return m_open; }
    // The path it was reached by, ending with the separator.
    const std::string& path() const noexcept { return m_path; }
    // The start folder's path with every link resolved, ending with the
    // separator ("" for a folder that is not a start folder).
    const std::string& realPath() const noexcept { return m_realPath; }
    // The descriptor on POSIX; none on Windows.
    const FileHandle& handle() const noexcept { return m_handle; }
    // The descriptor, for a holder that keeps it longer; the folder is
    // closed for this object.
    FileHandle releaseHandle() noexcept
    {
        m_open = false;
        return std::move(m_handle);
    }

private:
    FileHandle m_handle;
    std::string m_path;
    std::string m_realPath;
    bool m_open = false;
};

} // namespace sw::plat
