/*
 * Runs the file and folder dialogs through a replaceable chooser, falling back to QFileDialog when
 * none is set. Paths travel as byte strings in the file system's encoding and become QString only
 * inside the two Qt functions. An empty optional means that nothing was chosen.
 */
#include "ui/qt/openfiledialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

namespace sw::ui {

namespace {

std::optional<std::string> chooseWithQt(QWidget* parent, const std::string& initialPath)
{
    QFileDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Open"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Without a remembered path the dialog opens wherever QFileDialog starts by default.
    if (!initialPath.empty())
        dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(initialPath)));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    // first() must not be called on an empty list.
    if (files.isEmpty())
        return std::nullopt;
    return QFile::encodeName(files.first()).toStdString();
}

std::optional<std::string> chooseFolderWithQt(QWidget* parent, const std::string& startFolder)
{
    const QString folder = QFileDialog::getExistingDirectory(parent, QStringLiteral("Start Directory"),
                                                             QFile::decodeName(QByteArray::fromStdString(startFolder)));
    if (folder.isEmpty())
        return std::nullopt;
    return QFile::encodeName(folder).toStdString();
}

} // namespace

// Keeps no folder between calls, so the caller has to pass the start folder each time.
std::optional<std::string> FolderDialog::Execute(QWidget* parent, const std::string& startFolder) const
{
    return m_chooser ? m_chooser(parent, startFolder) : chooseFolderWithQt(parent, startFolder);
}

bool OpenFileDialog::Execute(QWidget* parent)
{
    const std::optional<std::string> chosen =
        m_chooser ? m_chooser(parent, m_fileName) : chooseWithQt(parent, m_fileName);
    if (!chosen)
        return false;
    // Reached only after a confirmation: choose a.txt, cancel the next dialog, and a.txt is still
    // pre-filled the third time.
    m_fileName = *chosen;
    return true;
}

} // namespace sw::ui
