// The file dialogs as the main window uses them.
//
// OpenFileDialog is the system's common open dialog with its own title, all
// files shown, no check that a typed name exists, and the path of the last
// confirmed use remembered and pre-filled for the life of the process.
// FolderDialog is the system's folder chooser (IFileDialog picking
// folders), opened at the folder it is given. Tests put in a chooser of
// their own for either.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace sw::win {

using Chooser = std::function<std::optional<std::string>(HWND owner, const std::string& initialPath)>;

class OpenFileDialog {
public:
    // True when the user confirmed a path, which FileName() then holds.
    bool Execute(HWND owner);
    const std::string& FileName() const noexcept { return m_fileName; }

    // An empty chooser restores the system's dialog.
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

private:
    std::string m_fileName;
    Chooser m_chooser;
};

class FolderDialog {
public:
    // The folder the user confirmed, or nothing; opened at `current` when
    // that folder exists.
    std::optional<std::string> Execute(HWND owner, const std::string& current);

    // An empty chooser restores the system's dialog.
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

private:
    Chooser m_chooser;
};

} // namespace sw::win
