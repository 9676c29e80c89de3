// Leftovers on Windows: no run here leaves a copy to restore from, and a
// temporary file that a run still holds cannot be deleted.
#include "os/leftover.h"

#include <windows.h>

#include "os/tempname.h"

namespace sw::plat {

WriteResult recoverLeftover(const std::string& path, LeftoverOutcome& outcome, const FolderHandle*)
{
    const std::size_t slash = path.find_last_of("\\/");
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    outcome = {};
    if (leftoverKind(name) != LeftoverKind::Temp)
        return {};
    if (::DeleteFileA(path.c_str())) {
        outcome.action = LeftoverAction::Removed;
        return {};
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_FILE_NOT_FOUND)
        return {};
    return WriteResult::failed("could not remove it (error " + std::to_string(err) + ")");
}

// No page is rewritten in place here, so none is left edited after a crash.
bool isNameOf(const std::string&, const LeftoverOutcome&) { return false; }

} // namespace sw::plat
