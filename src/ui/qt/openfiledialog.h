// The open-file dialog as the main window uses it: the system's title, all
// files shown, no check that a typed name exists, and the path of the last
// confirmed use remembered and pre-filled for the life of the process.
//
// What the user picks comes from a chooser: by default a QFileDialog; tests
// put in a chooser of their own that answers without showing anything.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace sw::ui {

class OpenFileDialog {
public:
    // Given the parent window and the path to pre-fill (empty at the first
    // use), returns the chosen path, or nothing when the user cancelled.
    using Chooser = std::function<std::optional<std::string>(QWidget* parent, const std::string& initialPath)>;

    // Shows the dialog; true when the user confirmed a path, which FileName()
    // then holds. A cancel leaves FileName() as it was.
    bool Execute(QWidget* parent);
    const std::string& FileName() const noexcept { return m_fileName; }

    // An empty chooser restores the QFileDialog.
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

private:
    std::string m_fileName;
    Chooser m_chooser;
};

// The folder chooser for the start directory: the system's folder dialog,
// opened at the folder given, offering only folders that exist. Tests put in
// a chooser of their own, as for OpenFileDialog.
class FolderDialog {
public:
    using Chooser = std::function<std::optional<std::string>(QWidget* parent, const std::string& startFolder)>;

    // The folder the user confirmed, or nothing.
    std::optional<std::string> Execute(QWidget* parent, const std::string& startFolder) const;
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

private:
    Chooser m_chooser;
};

} // namespace sw::ui
