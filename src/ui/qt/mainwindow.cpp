#include "ui/qt/mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <optional>
#include <utility>

#include "engine/batchrun.h"
#include "ui/qt/formutil.h"
#include "settings/jobstore.h"
#include "ui/qt/messages.h"
#include "os/paths.h"
#include "ui/qt/runworker.h"
#include "form/startup.h"
#include "ui/qt/unit2.h"

namespace sw::ui {

namespace {

// The status line below the controls; the window is that much taller than
// the controls alone need.
constexpr int kStatusHeight = 20;
constexpr QRect kOuter(208, 120, 710, 530 + kStatusHeight);
constexpr int kStopRequestPollMs = 100;

QString secondsText(qint64 ms) { return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + QStringLiteral(" s"); }

// How far a run has come: the mask in hand, pages checked and changed, and
// the time so far.
QString runningText(const RunSummary& soFar, const JobSettings& job, qint64 ms)
{
    if (soFar.maskIndex == 0)
        return QStringLiteral("Starting the run; %1").arg(secondsText(ms));
    QString mask;
    if (soFar.maskIndex <= job.masks.size())
        mask = QStringLiteral(" (%1)").arg(toQt(job.masks[soFar.maskIndex - 1]));
    return QStringLiteral("Mask %1 of %2%3: pages checked %4, changed %5; %6")
        .arg(soFar.maskIndex)
        .arg(soFar.maskCount)
        .arg(mask)
        .arg(soFar.checked)
        .arg(soFar.changed)
        .arg(secondsText(ms));
}

// What a run did, once it is over.
QString summaryText(const RunSummary& summary, qint64 ms, bool failed)
{
    const QString how = failed ? QStringLiteral("Ended by an error") : summary.stopped ? QStringLiteral("Stopped") : QStringLiteral("Done");
    return QStringLiteral("%1: pages checked %2, changed %3, without markers %4, problems %5; %6")
        .arg(how)
        .arg(summary.checked)
        .arg(summary.changed)
        .arg(summary.noMarkers)
        .arg(summary.problems)
        .arg(secondsText(ms));
}

// The list box draws every mask in a row 13 pixels high.
class FixedRowHeight : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(13);
        return size;
    }
};

template <class Paint>
QPixmap picture(int width, int height, Paint paint)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter);
    return pixmap;
}

QPixmap aboutPicture()
{
    return picture(7, 11, [](QPainter& p) {
        const QColor blue(0, 0, 128);
        p.fillRect(2, 0, 3, 2, blue);  // the dot
        p.fillRect(1, 4, 4, 1, blue);  // the stem with its serifs
        p.fillRect(2, 4, 3, 6, blue);
        p.fillRect(1, 10, 6, 1, blue);
    });
}

QPixmap folderPicture()
{
    return picture(16, 12, [](QPainter& p) {
        p.setPen(QColor(128, 96, 0));
        p.setBrush(QColor(240, 200, 64));
        QPainterPath path;
        path.moveTo(0.5, 1.5);
        path.lineTo(5.5, 1.5);
        path.lineTo(7.5, 3.5);
        path.lineTo(14.5, 3.5);
        path.lineTo(14.5, 11.5);
        path.lineTo(0.5, 11.5);
        path.closeSubpath();
        p.drawPath(path);
    });
}

QPixmap plusPicture()
{
    return picture(16, 12, [](QPainter& p) {
        const QColor green(0, 128, 0);
        p.fillRect(7, 1, 3, 10, green);
        p.fillRect(3, 5, 11, 3, green);
    });
}

QPixmap minusPicture()
{
    return picture(16, 12, [](QPainter& p) { p.fillRect(3, 5, 11, 3, QColor(160, 0, 0)); });
}

QToolButton* pictureButton(QWidget* parent, const char* name, const QRect& place, const QPixmap& pixmap)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(place);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(QIcon(pixmap));
    button->setIconSize(pixmap.size());
    return button;
}

QLabel* label(QWidget* parent, const char* name, const QRect& place, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    placeLabel(l, place);
    return l;
}

QLineEdit* editField(QWidget* parent, const char* name, const QRect& place)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(place);
    return edit;
}

QPlainTextEdit* memo(QWidget* parent, const char* name, const QRect& place)
{
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(QString::fromLatin1(name));
    m->setGeometry(place);
    // Read-only stops typing only: selecting and copying still work.
    m->setReadOnly(true);
    m->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setTabChangesFocus(true);
    // Nobody types into them, so there is nothing to undo; a long run's
    // lines would only fill the undo stack.
    m->setUndoRedoEnabled(false);
    return m;
}

// The marker name an insert file's path stands for: the text between the
// first '.' of the whole path and the next '.' after it. No second dot, no
// name. Folder names count, so 'C:\my.site\ins.nav.htm' gives 'site\ins'.
std::optional<std::string> markerNameOf(const std::string& path)
{
    const std::size_t p = path.find('.');
    const std::string r = p == std::string::npos ? path : path.substr(p + 1);
    const std::size_t p2 = r.find('.');
    if (p2 == std::string::npos)
        return std::nullopt;
    return r.substr(0, p2);
}

} // namespace

TForm1::TForm1(const std::vector<std::string>& args, const std::atomic<bool>* stopRequest, QWidget* parent)
    : QWidget(parent), m_ff(std::make_unique<sw::TFindFile>()), m_stopRequest(stopRequest)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Splicewright"));
    applyFormFont(this);
    setOuterGeometry(this, kOuter);
    createControls();
    m_worker = std::make_unique<RunWorker>(*Memo1, *Memo2);
    connectHandlers();

    m_ff->SetFileAttr(sw::TFileAttr{sw::TFileAttrKind::ffaAnyFile});
    m_ff->SetInSubFolders(true);

    if (m_stopRequest) {
        connect(&m_stopRequestPoll, &QTimer::timeout, this, &TForm1::watchStopRequest);
        m_stopRequestPoll.start(kStopRequestPollMs);
    }

    guarded([&] { FormCreate(args); });
}

TForm1::~TForm1() = default;

void TForm1::createControls()
{
    Label4 = label(this, "Label4", {72, 16, 69, 13}, QStringLiteral("Files changed:"));
    Memo1 = memo(this, "Memo1", {72, 32, 289, 329});
    Label5 = label(this, "Label5", {376, 16, 21, 13}, QStringLiteral("Log:"));
    Memo2 = memo(this, "Memo2", {376, 32, 305, 329});
    SpeedButton4 = pictureButton(this, "SpeedButton4", {656, 8, 23, 17}, aboutPicture());

    Button1 = new QPushButton(QStringLiteral("GO"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(8, 144, 49, 129);
    Button1->setAutoDefault(false);
    Button1->setDefault(true); // drawn as the default; Enter is handled in eventFilter

    Label3 = label(this, "Label3", {8, 368, 67, 13}, QStringLiteral("Start Directory"));
    editdir = editField(this, "editdir", {8, 384, 369, 21});
    SpeedButton1 = pictureButton(this, "SpeedButton1", {376, 384, 23, 22}, folderPicture());

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 416, 369, 73);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Label1 = label(Panel1, "Label1", {8, 16, 158, 13}, QString());
    Label1->setTextFormat(Qt::PlainText); // a path, never markup
    Button2 = new QPushButton(QStringLiteral("Change Insert File"), Panel1);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(8, 40, 121, 25);
    Button2->setAutoDefault(false);

    Label2 = label(this, "Label2", {384, 416, 81, 13}, QStringLiteral("Start, end marker"));
    Edit1 = editField(this, "Edit1", {384, 432, 121, 21});
    Edit2 = editField(this, "Edit2", {384, 464, 121, 21});

    Label6 = label(this, "Label6", {520, 400, 52, 13}, QStringLiteral("File masks:"));
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(520, 416, 121, 73);
    ListBox1->setSortingEnabled(false);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setItemDelegate(new FixedRowHeight(ListBox1));

    SpeedButton2 = pictureButton(this, "SpeedButton2", {648, 416, 23, 22}, plusPicture());
    SpeedButton2->setToolTip(QStringLiteral("Add file mask"));
    SpeedButton3 = pictureButton(this, "SpeedButton3", {648, 448, 23, 22}, minusPicture());
    SpeedButton3->setToolTip(QStringLiteral("Delete file mask"));

    statusLine = new QLabel(this);
    statusLine->setObjectName(QStringLiteral("statusLine"));
    statusLine->setTextFormat(Qt::PlainText);
    statusLine->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusLine->setIndent(4);
    statusLine->setGeometry(0, height() - kStatusHeight, width(), kStatusHeight);

    tipWhenCut(Label1);
    tipWhenCut(statusLine);
    for (QLineEdit* field : {editdir, Edit1, Edit2})
        tipWhenCut(field);

    QWidget::setTabOrder(Button1, Edit1);
    QWidget::setTabOrder(Edit1, Memo1);
    QWidget::setTabOrder(Memo1, Memo2);
    QWidget::setTabOrder(Memo2, Edit2);
    QWidget::setTabOrder(Edit2, editdir);
    QWidget::setTabOrder(editdir, ListBox1);
    QWidget::setTabOrder(ListBox1, Button2);
    Button1->setFocus();

    // Enter and Esc are the window's own wherever the focus is.
    for (QWidget* w : std::initializer_list<QWidget*>{Button1, Edit1, Memo1, Memo2, Edit2, editdir, ListBox1, Button2})
        w->installEventFilter(this);
}

void TForm1::connectHandlers()
{
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { guarded([this] { SpeedButton1Click(); }); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { guarded([this] { SpeedButton2Click(); }); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { guarded([this] { SpeedButton3Click(); }); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { guarded([this] { SpeedButton4Click(); }); });
    connect(m_worker.get(), &RunWorker::progressed, this, &TForm1::showRunState);
    connect(m_worker.get(), &RunWorker::finished, this, &TForm1::runOver);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    statusLine->setGeometry(0, height() - kStatusHeight, width(), kStatusHeight);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape)
            return true;
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // During a run Enter starts nothing, and it does not stop the
            // run either: that takes the button itself.
            if (running())
                return true;
            // GO is the default button, except in a memo and on the other
            // push button, which Enter presses instead.
            if (watched == Memo1 || watched == Memo2)
                return true;
            if (watched == Button2)
                Button2->click();
            else
                Button1->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

JobSettings TForm1::job() const
{
    JobSettings job;
    job.startDir = fieldBytes(editdir);
    job.insertFile = labelBytes(Label1);
    job.startMarker = fieldBytes(Edit1);
    job.endMarker = fieldBytes(Edit2);
    for (int i = 0; i < ListBox1->count(); ++i)
        job.masks.push_back(itemBytes(ListBox1->item(i)));
    return job;
}

void TForm1::setJob(const JobSettings& job)
{
    setFieldBytes(editdir, job.startDir);
    setLabelBytes(Label1, job.insertFile);
    setFieldBytes(Edit1, job.startMarker);
    setFieldBytes(Edit2, job.endMarker);
    ListBox1->clear();
    for (const std::string& mask : job.masks)
        appendMask(mask);
}

void TForm1::appendMask(const std::string& mask) { ListBox1->addItem(newItemFromBytes(mask)); }

void TForm1::FormCreate(const std::vector<std::string>& args)
{
    // What loaded before a failed read still shows in the window.
    JobSettings loaded;
    try {
        LoadJobSettings(loaded);
    } catch (...) {
        setJob(loaded);
        throw;
    }
    setJob(loaded);

    JobSettings given = loaded;
    if (!applyCommandLine(args, given))
        return;
    setJob(given);
    // The run goes beside the window, which shows it; the request to end
    // the program follows when it is over.
    m_commandLineRun = true;
    Button1Click(this);
}

void TForm1::postTermination()
{
    // Queued, so that the event loop shows the window once and then ends;
    // exit() rather than quit(): quit() would close the window and so save
    // the settings, which a command-line run must not.
    QMetaObject::invokeMethod(this, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TForm1::FormClose() { SaveJobSettings(job()); }

void TForm1::closeEvent(QCloseEvent* event)
{
    if (running()) {
        // The window closes once the run has stopped.
        m_closeAfterRun = true;
        m_worker->requestStop();
        event->ignore();
        return;
    }
    if (!guarded([this] { FormClose(); })) {
        event->ignore();
        return;
    }
    event->accept();
    emit closedByUser();
}

void TForm1::Button1Click(QObject* /*sender*/)
{
    if (running()) {
        m_worker->requestStop(); // the button reads "Stop" now
        showRunState();
        return;
    }
    startRun();
}

bool TForm1::running() const { return m_worker->running(); }

RunSummary TForm1::summary() const { return m_worker->soFar(); }

void TForm1::setRunHook(std::function<void(const RunSummary&)> hook) { m_worker->setProgressHook(std::move(hook)); }

void TForm1::startRun()
{
    m_worker->start(job(), *m_ff);
    showRunState();
}

void TForm1::showRunState()
{
    const bool run = running();
    Button1->setText(run ? QStringLiteral("Stop") : QStringLiteral("GO"));
    for (QWidget* w : std::initializer_list<QWidget*>{editdir, Edit1, Edit2, ListBox1, SpeedButton1, SpeedButton2,
                                                     SpeedButton3, Button2})
        w->setEnabled(!run);
    if (run)
        statusLine->setText(runningText(m_worker->soFar(), m_worker->job(), m_worker->elapsedMs()));
}

void TForm1::runOver()
{
    const std::exception_ptr error = m_worker->takeError();
    showRunState();
    statusLine->setText(summaryText(m_worker->soFar(), m_worker->elapsedMs(), error != nullptr));
    emit runFinished();

    const bool commandLine = std::exchange(m_commandLineRun, false);
    const bool close = std::exchange(m_closeAfterRun, false);
    if (error)
        guarded([&] { std::rethrow_exception(error); });
    // A command-line run ends the program without saving, unless an error
    // ended it: then the window stays, now for the user.
    if (commandLine && (close || !error))
        postTermination();
    else if (close)
        this->close();
}

void TForm1::watchStopRequest()
{
    if (!m_stopRequest->load())
        return;
    m_stopRequestPoll.stop();
    if (running()) {
        m_closeAfterRun = true;
        m_worker->requestStop();
    } else {
        close();
    }
}

void TForm1::Button2Click()
{
    if (!OpenDialog2.Execute(this))
        return;
    const std::string path = OpenDialog2.FileName();
    setLabelBytes(Label1, path);
    const std::optional<std::string> name = markerNameOf(path);
    if (!name)
        return;
    setFieldBytes(Edit1, "<!--" + *name + " start-->");
    setFieldBytes(Edit2, "<!--" + *name + " end-->");
}

void TForm1::SpeedButton1Click()
{
    if (!OpenDialog3.Execute(this))
        return;
    // At a root the folder part keeps its separator, so a second one follows.
    setFieldBytes(editdir, plat::folderPart(OpenDialog3.FileName()) + plat::kPathSeparator);
}

void TForm1::SpeedButton2Click()
{
    if (!m_maskDialog)
        return;
    m_maskDialog->edtfmask->setText(QStringLiteral("*.*"));
    m_maskDialog->exec();
}

void TForm1::SpeedButton3Click()
{
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    if (selected.isEmpty())
        return;
    delete ListBox1->takeItem(ListBox1->row(selected.front()));
    // As in a plain list box, nothing is selected after a deletion.
    ListBox1->clearSelection();
    ListBox1->setCurrentRow(-1);
}

void TForm1::SpeedButton4Click()
{
    ShowMessage("Splicewright " SW_VERSION "\n"
                "Keeps one block of text, such as a web site's navigation menu, identical across many files.");
}

} // namespace sw::ui
