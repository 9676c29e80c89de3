// The diff view of a preview, a window beside the main one: on the left
// the pages that would change (relative to the start directory), on the
// right the unified diff of the one selected, its removed and added lines
// marked. The main window hands it the preview once it is over, selects
// the page of the line the user is on in "Files changed", and empties it
// when the preview is dropped. The diff is the byte string the command-line
// tool's --diff gives; only here, at the edge, is it made text, with a CR
// and a NUL shown as their control pictures, since a change of line ends
// would otherwise not be seen.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPlainTextEdit;

namespace sw {
class JobPreview;
}

namespace sw::ui {

class PreviewWindow : public QWidget {
    Q_OBJECT

public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    // The preview to show, or none (the window then says why it is empty).
    // It must stay until the next call.
    void showPreview(const JobPreview* preview, const std::string& startDir);
    // Selects a page of the preview and shows its diff; false when the
    // preview does not list it.
    bool selectPage(const std::string& path);
    // The page selected, or empty.
    std::string selectedPage() const;

    // The diff's bytes as the view shows them.
    static QString diffText(const std::string& diff);

    QLabel* heading = nullptr;
    QListWidget* pages = nullptr;
    QPlainTextEdit* diff = nullptr;

private:
    void showDiff(int row);

    const JobPreview* m_preview = nullptr;
    std::vector<std::string> m_paths;
};

} // namespace sw::ui
