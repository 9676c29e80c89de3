// The open-file dialog as the main window uses it: the system's common
// dialog with its own title, all files shown, no check that a typed name
// exists, and the path of the last confirmed use remembered and pre-filled
// for the life of the process. Tests put in a chooser of their own.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace sw::win {

class OpenFileDialog {
public:
    using Chooser = std::function<std::optional<std::string>(HWND owner, const std::string& initialPath)>;

    // True when the user confirmed a path, which FileName() then holds.
    bool Execute(HWND owner);
    const std::string& FileName() const noexcept { return m_fileName; }

    // An empty chooser restores the system's dialog.
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

private:
    std::string m_fileName;
    Chooser m_chooser;
};

} // namespace sw::win
