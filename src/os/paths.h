// Path conventions of the host system and the few file-system questions the
// engine asks. Folder paths built by the finder end with kPathSeparator.
#pragma once

#include <string>

#include "core/pathsyntax.h"

namespace sw::plat {


// True when the path names an existing folder (a link to one counts).
bool directoryExists(const std::string& path);

// True when anything at all has that name: a file, a folder, a link (even
// one that leads nowhere), a device.
bool nameExists(const std::string& path);

// True when both names lead to one file (its device and inode, or volume
// and file index), links followed; false when either cannot be looked at.
bool sameFile(const std::string& a, const std::string& b);

// The process's current directory, without a trailing separator (except at a root).
std::string currentDirectory();

// Everything before the last separator (or ':' on Windows); a root keeps its
// separator, so "/a" gives "/" and "/a/b" gives "/a".
std::string folderPart(const std::string& path);

// Where the program keeps what it remembers between runs that is no
// setting (the undo journal): $XDG_STATE_HOME/splicewright, else
// ~/.local/state/splicewright; %LOCALAPPDATA%\Splicewright on Windows.
// Empty when the system names no such place (no home folder).
std::string stateFolder();

} // namespace sw::plat
