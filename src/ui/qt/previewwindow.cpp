/*
 * Shows a preview as a list of changed pages beside the diff of the selected one. showPreview
 * fills the list and m_paths together, so row i of the list is always m_paths[i]. A change of row,
 * by the user or by selectPage, reaches showDiff through currentRowChanged, and showDiff asks the
 * borrowed JobPreview for that page's diff at that moment.
 */
#include "ui/qt/previewwindow.h"

#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QSyntaxHighlighter>
#include <QVBoxLayout>

#include "form/preview.h"
#include "ui/qt/formutil.h"

namespace sw::ui {

namespace {

// Removed lines red, added ones green, hunk heads blue, file heads bold.
class DiffMarks : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString& line) override
    {
        QTextCharFormat format;
        // File heads are tested first: "--- " and "+++ " would also match the single '-' and '+'
        // below and be coloured as changed lines.
        if (line.startsWith(QLatin1String("--- ")) || line.startsWith(QLatin1String("+++ ")) ||
            line.startsWith(QLatin1String("Files "))) {
            format.setFontWeight(QFont::Bold);
        } else if (line.startsWith(QLatin1Char('-'))) {
            format.setForeground(QColor(160, 0, 0));
            format.setBackground(QColor(255, 235, 235));
        } else if (line.startsWith(QLatin1Char('+'))) {
            format.setForeground(QColor(0, 110, 0));
            format.setBackground(QColor(230, 250, 230));
        } else if (line.startsWith(QLatin1String("@@"))) {
            format.setForeground(QColor(0, 0, 160));
        } else {
            return;
        }
        setFormat(0, static_cast<int>(line.size()), format);
    }
};

} // namespace

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("PreviewWindow"));
    setWindowTitle(QStringLiteral("Splicewright: preview"));
    heading = new QLabel(this);
    heading->setObjectName(QStringLiteral("previewHeading"));
    heading->setTextFormat(Qt::PlainText);
    pages = new QListWidget(this);
    pages->setObjectName(QStringLiteral("previewPages"));
    pages->setSelectionMode(QAbstractItemView::SingleSelection);
    diff = new QPlainTextEdit(this);
    diff->setObjectName(QStringLiteral("previewDiff"));
    diff->setReadOnly(true);
    diff->setLineWrapMode(QPlainTextEdit::NoWrap);
    diff->setUndoRedoEnabled(false);
    diff->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The document owns the highlighter as its parent, so no pointer to it is kept.
    new DiffMarks(diff->document());

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(pages);
    split->addWidget(diff);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(split, 1);
    resize(760, 520);
    setTabOrder(pages, diff);

    connect(pages, &QListWidget::currentRowChanged, this, &PreviewWindow::showDiff);
    showPreview(nullptr, {});
}

QString PreviewWindow::diffText(const std::string& bytes)
{
    // Each replacement is one character for one, so "a\r\n" keeps its line feed and shows the CR's
    // mark just before the line ends.
    QString text = toQt(bytes);
    text.replace(QLatin1Char('\r'), QChar(kShownCr));
    text.replace(QChar(0), QChar(kShownNul));
    return text;
}

void PreviewWindow::showPreview(const JobPreview* preview, const std::string& startDir)
{
    m_preview = preview;
    m_paths = preview ? preview->pages() : std::vector<std::string>();
    // Signals stay blocked until the return: m_paths is already the new list while the rows are
    // still the old ones, so a row change during clear() would show the wrong diff.
    const QSignalBlocker quiet(pages);
    pages->clear();
    diff->clear();
    if (!preview) {
        heading->setText(QString::fromLatin1(kNoPreviewHeading));
        return;
    }
    for (const std::string& path : m_paths)
        pages->addItem(toQt(previewPageName(startDir, path)));
    heading->setText(toQt(previewHeading(m_paths.size())));
    if (!m_paths.empty()) {
        pages->setCurrentRow(0);
        // The blocked signal cannot reach showDiff for row 0, so it is called directly.
        showDiff(0);
    }
}

bool PreviewWindow::selectPage(const std::string& path)
{
    for (std::size_t i = 0; i < m_paths.size(); ++i)
        if (m_paths[i] == path) {
            // Here the signal is live and brings up the diff. If the row is already current
            // nothing is emitted, and its diff is already on view.
            pages->setCurrentRow(static_cast<int>(i));
            return true;
        }
    return false;
}

std::string PreviewWindow::selectedPage() const
{
    const int row = pages->currentRow();
    return row >= 0 && static_cast<std::size_t>(row) < m_paths.size() ? m_paths[static_cast<std::size_t>(row)]
                                                                       : std::string();
}

void PreviewWindow::showDiff(int row)
{
    // Qt reports row -1 when no row is current; that empties the diff.
    if (!m_preview || row < 0 || static_cast<std::size_t>(row) >= m_paths.size()) {
        diff->clear();
        return;
    }
    diff->setPlainText(diffText(m_preview->diff(m_paths[static_cast<std::size_t>(row)])));
}

} // namespace sw::ui
