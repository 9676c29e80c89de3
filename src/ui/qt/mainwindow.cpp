/*
 * Lays out the main window's controls by hand and passes what the user does on to m_form, which
 * holds the job's values and takes the decisions. A handler first copies the controls into m_form,
 * then calls the form's method; the form answers through the host methods implemented here, such
 * as controlsChanged, startRun and showPreview. Runs, previews and undos go to m_worker, whose
 * progressed and finished signals lead back into m_form. The constructor's order matters: the
 * worker needs both memos, and FormCreate needs the finished window. Sizes are specified at full
 * scale and recomputed by layoutControls whenever the window is resized, shown or moved to another
 * screen.
 */
#include "ui/qt/mainwindow.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <QTextBlock>
#include <QUrl>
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

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/undo.h"
#include "form/maskform.h"
#include "os/paths.h"
#include "ui/qt/formutil.h"
#include "ui/qt/messages.h"
#include "ui/qt/previewwindow.h"
#include "ui/qt/runworker.h"
#include "ui/qt/unit2.h"

namespace sw::ui {

namespace {

// The status line below the controls; the window is that much taller than
// the controls alone need, and taller again for the line-ends check box.
constexpr int kStatusHeight = 20;
constexpr int kCheckBoxRow = 24;
// This is the outer size, title bar and borders included: 710 wide and 530 + 20 + 24 = 574 high.
// Code that needs the room inside subtracts the frame first.
constexpr QRect kOuter(208, 120, 710, 530 + kStatusHeight + kCheckBoxRow);
// Below this the form would be unreadable; a screen that small gets part
// of it off screen instead.
constexpr double kMinZoom = 0.5;
// The size at full scale; layoutControls multiplies it by the zoom so that text shrinks along with
// the controls.
constexpr int kFormFontPoints = 8;
constexpr int kStopRequestPollMs = 100;
// Named because the button's place is needed twice, when it is created and in the table of places;
// the two must agree.
constexpr QRect kUndoButton(8, 493, 121, 21);

// The list box draws every mask in a row 13 pixels high.
class FixedRowHeight : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Only the height is overridden, so the width still follows the text of the mask.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(13);
        return size;
    }
};

// GO is drawn as the default button, which in most styles looks just like
// a button with the focus: a dotted frame inside it shows where the focus is.
class FocusFrameButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // The base class paints first, since it would otherwise cover the dotted frame.
    void paintEvent(QPaintEvent* event) override
    {
        QPushButton::paintEvent(event);
        if (!hasFocus())
            return;
        QPainter painter(this);
        QPen pen(palette().color(QPalette::ButtonText));
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        // drawRect with a one pixel pen covers one pixel more than the rectangle's width and
        // height, hence 5 on the far sides against 4 on the near ones. On a button 49 wide the
        // frame runs from column 4 to 44, which leaves 4 columns free on either side.
        painter.drawRect(rect().adjusted(4, 4, -5, -5));
    }
};

// Makes a pixmap of the given size and lets paint draw on it. The transparent fill is needed
// because a new pixmap has undefined content, and it lets the button's own background show around
// the drawing.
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
        // The half coordinates run the outline through the middle of the pixels: 0.5 to 14.5
        // across and 1.5 to 11.5 down stays within the 16 by 12 picture.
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

// Makes a tool button that shows a picture at its own size: without the matching icon size the
// style would choose one. StrongFocus lets it take the focus by Tab and by click, which the tab
// order and the Enter handling in eventFilter build on. The parent owns the button.
QToolButton* pictureButton(QWidget* parent, const char* name, const QRect& place, const QPixmap& pixmap)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(place);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIcon(QIcon(pixmap));
    button->setIconSize(pixmap.size());
    return button;
}

// Places the label through placeLabel rather than setGeometry, just as place does later, so that
// both give the same result for the same rectangle.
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
    // This has to follow setReadOnly, which sets interaction flags of its own. The keyboard flag
    // lets the cursor move through the lines, and that cursor decides which page Enter opens and
    // which page the preview shows.
    m->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A right click then emits customContextMenuRequested, which connectHandlers answers with the
    // menu from listMenu, in place of the standard menu.
    m->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without this the Tab key would be the memo's own and the tab order could stop there.
    m->setTabChangesFocus(true);
    // Nobody types into them, so there is nothing to undo; a long run's
    // lines would only fill the undo stack.
    m->setUndoRedoEnabled(false);
    return m;
}

} // namespace

// Builds the window in full before FormCreate runs, because m_form gets *this as its host and may
// call back into the controls. args are handed to FormCreate as they are. stopRequest may be null;
// when it is not, the flag must outlive the window, since a timer keeps reading it.
TForm1::TForm1(const std::vector<std::string>& args, const std::atomic<bool>* stopRequest, QWidget* parent)
    : QWidget(parent), m_form(*this, plat::folderPart), m_ff(std::make_unique<sw::TFindFile>()),
      m_stopRequest(stopRequest)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Splicewright"));
    applyFormFont(this);
    setOuterGeometry(this, kOuter);
    createControls();
    // The worker takes references to the two memos, so it can be made only after createControls.
    m_worker = std::make_unique<RunWorker>(*Memo1, *Memo2);
    previewWindow = new PreviewWindow(this);
    connectHandlers();

    m_form.setFileSystem(plat::directoryExists, plat::sameFile);
    // Paths are kept as bytes in the form; decodeName turns them into Qt's text by the rules for
    // file names, not as plain text. Being a member, this function can be exchanged without
    // touching openPath.
    m_openPath = [](const std::string& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
    };

    m_ff->SetFileAttr(sw::TFileAttr{sw::TFileAttrKind::ffaAnyFile});
    m_ff->SetInSubFolders(true);

    // Without a flag to watch the timer is never started, so watchStopRequest can read the pointer
    // unchecked.
    if (m_stopRequest) {
        connect(&m_stopRequestPoll, &QTimer::timeout, this, &TForm1::watchStopRequest);
        m_stopRequestPoll.start(kStopRequestPollMs);
    }

    // Last, because the form may now draw its values, and the handlers for what follows are
    // connected.
    guarded([&] { m_form.FormCreate(args); });
}

TForm1::~TForm1() = default;

// Creates the controls, sets the tab order and fills m_placed. The geometry given at creation
// lasts until the layoutControls call at the end, which places the controls again from the table,
// so a control that moves must be changed in both places. The status line is not in the table;
// layoutControls puts it at the bottom edge itself.
void TForm1::createControls()
{
    Label4 = label(this, "Label4", {72, 16, 69, 13}, QStringLiteral("Files changed:"));
    Memo1 = memo(this, "Memo1", {72, 32, 289, 329});
    Label5 = label(this, "Label5", {376, 16, 21, 13}, QStringLiteral("Log:"));
    Memo2 = memo(this, "Memo2", {376, 32, 305, 329});
    SpeedButton4 = pictureButton(this, "SpeedButton4", {656, 8, 23, 17}, aboutPicture());

    Button1 = new FocusFrameButton(QStringLiteral("GO"), this);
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
    // This label and Button2 are children of the panel, so their coordinates count from the
    // panel's corner. They follow it when it moves, which is why their rows in the table have no
    // movement of their own.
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

    keepLineEnds = new QCheckBox(QStringLiteral("Keep each file's line ends"), this);
    keepLineEnds->setObjectName(QStringLiteral("keepLineEnds"));
    keepLineEnds->setGeometry(384, 494, 257, 17);

    // In the free room below GO, so that no other control moves.
    PreviewButton = new FocusFrameButton(QStringLiteral("Preview"), this);
    PreviewButton->setObjectName(QStringLiteral("PreviewButton"));
    PreviewButton->setGeometry(8, 280, 49, 25);
    PreviewButton->setAutoDefault(false);
    PreviewButton->setToolTip(QStringLiteral("Show what GO would change, without writing"));
    // Under the insert file's panel, beside the check box's row: no
    // specified control moves for it.
    undoButton = new QPushButton(QStringLiteral("Undo last run"), this);
    undoButton->setObjectName(QStringLiteral("undoButton"));
    undoButton->setGeometry(kUndoButton);
    undoButton->setAutoDefault(false);

    statusLine = new QLabel(this);
    statusLine->setObjectName(QStringLiteral("statusLine"));
    statusLine->setTextFormat(Qt::PlainText);
    statusLine->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusLine->setIndent(4);

    tipWhenCut(Label1);
    tipWhenCut(statusLine);
    for (QLineEdit* field : {editdir, Edit1, Edit2})
        tipWhenCut(field);

    // Each call links one pair, so each must begin with the control that the call before ended
    // with; a new control goes in by splitting a pair in two.
    QWidget::setTabOrder(Button1, Edit1);
    QWidget::setTabOrder(Edit1, Memo1);
    QWidget::setTabOrder(Memo1, Memo2);
    QWidget::setTabOrder(Memo2, Edit2);
    QWidget::setTabOrder(Edit2, editdir);
    QWidget::setTabOrder(editdir, ListBox1);
    QWidget::setTabOrder(ListBox1, Button2);
    // The controls that took no focus before come after the ones that did.
    QWidget::setTabOrder(Button2, SpeedButton1);
    QWidget::setTabOrder(SpeedButton1, SpeedButton2);
    QWidget::setTabOrder(SpeedButton2, SpeedButton3);
    QWidget::setTabOrder(SpeedButton3, SpeedButton4);
    QWidget::setTabOrder(SpeedButton4, keepLineEnds);
    QWidget::setTabOrder(keepLineEnds, PreviewButton);
    QWidget::setTabOrder(PreviewButton, undoButton);
    Button1->setFocus();

    // Enter and Esc are the window's own wherever the focus is.
    for (QWidget* w : std::initializer_list<QWidget*>{Button1, Edit1, Memo1, Memo2, Edit2, editdir, ListBox1, Button2,
                                                     SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4,
                                                     keepLineEnds, PreviewButton, undoButton, Memo1->viewport(),
                                                     Memo2->viewport()})
        w->installEventFilter(this);

    // The lists take the room a larger window gives; everything below them
    // moves down with their bottom, the about button with the Log's right.
    m_placed = {
        {Label4, {72, 16, 69, 13}, 0, 0, false, false},
        {Memo1, {72, 32, 289, 329}, 0, 0.5, false, true},
        {Label5, {376, 16, 21, 13}, 0.5, 0, false, false},
        {Memo2, {376, 32, 305, 329}, 0.5, 0.5, false, true},
        {SpeedButton4, {656, 8, 23, 17}, 1, 0, false, false},
        {Button1, {8, 144, 49, 129}, 0, 0, false, false},
        {Label3, {8, 368, 67, 13}, 0, 0, true, false},
        {editdir, {8, 384, 369, 21}, 0, 0, true, false},
        {SpeedButton1, {376, 384, 23, 22}, 0, 0, true, false},
        {Panel1, {8, 416, 369, 73}, 0, 0, true, false},
        {Label1, {8, 16, 158, 13}, 0, 0, false, false},
        {Button2, {8, 40, 121, 25}, 0, 0, false, false},
        {Label2, {384, 416, 81, 13}, 0, 0, true, false},
        {Edit1, {384, 432, 121, 21}, 0, 0, true, false},
        {Edit2, {384, 464, 121, 21}, 0, 0, true, false},
        {Label6, {520, 400, 52, 13}, 0, 0, true, false},
        {ListBox1, {520, 416, 121, 73}, 0, 0, true, false},
        {SpeedButton2, {648, 416, 23, 22}, 0, 0, true, false},
        {SpeedButton3, {648, 448, 23, 22}, 0, 0, true, false},
        {keepLineEnds, {384, 494, 257, 17}, 0, 0, true, false},
        {PreviewButton, {8, 280, 49, 25}, 0, 0, false, false},
        {undoButton, kUndoButton, 0, 0, true, false},
    };
    layoutControls();
}

// Returns the scale at which the whole window fits the screen, between kMinZoom and 1; a large
// screen never enlarges the form. With a frame of 8 by 32, an available area of 1024 by 500 leaves
// 1016 by 468 for the 702 by 542 needed inside, so the height decides: 468 / 542 is about 0.86. An
// area of 400 by 300 would give 0.49 and is held at 0.5.
double TForm1::zoomForScreen() const
{
    const QScreen* screen = this->screen();
    if (!screen)
        return 1.0;
    // Until the window system has decorated the window, its frame counts
    // as the title bar and borders it will most likely get.
    QSize frame = frameGeometry().size() - geometry().size();
    // The guess is for a window not yet shown. A visible window without a frame keeps its measured
    // zero.
    if (frame.isEmpty() && !isVisible())
        frame = QSize(8, style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8);
    const QSize room = screen->availableGeometry().size() - frame;
    const QSize wanted = kOuter.size() - frame;
    const double zoom = std::min({1.0, double(room.width()) / wanted.width(), double(room.height()) / wanted.height()});
    return std::max(kMinZoom, zoom);
}

// Places one control. specified is its rectangle at full scale; moveX and growX are shares of the
// width the window has beyond its least size, while moveY and growY take all of the extra height
// or none. With 100 pixels extra, Memo1 (growX 0.5) spans 72 to 411 instead of 361, and Memo2
// (moveX 0.5, growX 0.5) spans 426 to 781 instead of 376 to 681, so the gap of 15 between them
// stays.
void TForm1::place(QWidget* widget, const QRect& specified, double moveX, double growX, bool moveY, bool growY)
{
    // Both edges are scaled and rounded, so that controls that do not
    // overlap at their specified places do not overlap when drawn smaller.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize least = (kOuter.size() - frame) * m_zoom;
    // Held at zero, so that a window smaller than its least size does not pull controls over one
    // another.
    const int extraX = std::max(0, width() - least.width());
    const int extraY = std::max(0, height() - least.height());
    auto at = [&](int v) { return static_cast<int>(std::lround(v * m_zoom)); };
    const int left = at(specified.left()) + static_cast<int>(moveX * extraX);
    const int right = at(specified.left() + specified.width()) + static_cast<int>((moveX + growX) * extraX);
    const int top = at(specified.top()) + (moveY ? extraY : 0);
    // A control that moves shifts both edges and keeps its height; one that grows shifts the
    // bottom edge alone.
    const int bottom = at(specified.top() + specified.height()) + (moveY || growY ? extraY : 0);
    const QRect rect(left, top, right - left, bottom - top);
    if (auto* label = qobject_cast<QLabel*>(widget))
        placeLabel(label, rect);
    else
        widget->setGeometry(rect);
}

// Works out the zoom, then puts every control in its place. It may run any number of times,
// because it starts from the specified rectangles and not from where the controls are now, so
// rounding does not add up.
void TForm1::layoutControls()
{
    const double zoom = zoomForScreen();
    // The font is set only when the zoom has changed, which spares a plain resize the work of
    // restyling the controls. m_zoom must be up to date before place is called, since place reads
    // it.
    if (zoom != m_zoom) {
        m_zoom = zoom;
        QFont font = this->font();
        font.setPointSizeF(kFormFontPoints * zoom);
        setFont(font);
    }
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize least = (kOuter.size() - frame) * m_zoom;
    // Raising the minimum can enlarge the window and so come back here through resizeEvent; once
    // the size matches, nothing more is set.
    if (minimumSize() != least)
        setMinimumSize(least);
    for (const Placed& p : m_placed) {
        // A copy, so that the table keeps the full-scale values. The field runs from 8 to 377 and
        // the button starts at 376; one pixel less makes both edges 376, and equal edges round
        // alike in place.
        QRect specified = p.specified;
        // The start directory's field reaches one pixel under the folder
        // button; drawn smaller, that pixel would cover part of the button.
        if (p.widget == editdir && m_zoom < 1.0)
            specified.setWidth(specified.width() - 1);
        place(p.widget, specified, p.moveX, p.growX, p.moveY, p.growY);
    }
    const int statusHeight = static_cast<int>(std::lround(kStatusHeight * m_zoom));
    statusLine->setGeometry(0, height() - statusHeight, width(), statusHeight);
}

// Runs a form method with m_form holding what the controls show at that moment; without the read
// it would work on old values. Returns the result of guarded, which closeEvent uses to keep the
// window open after a failure.
template <class Handler>
bool TForm1::handle(Handler&& handler)
{
    return guarded([&] {
        readControls(m_form);
        handler();
    });
}

// Connects the controls and the worker to m_form. Form methods that depend on what was typed go
// through handle; the worker's two signals call the form directly, as they carry no user input.
void TForm1::connectHandlers()
{
    connect(Button1, &QPushButton::clicked, this, [this] { handle([this] { m_form.Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { handle([this] { m_form.Button2Click(); }); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { handle([this] { m_form.SpeedButton1Click(); }); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { handle([this] { m_form.SpeedButton2Click(); }); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { handle([this] { m_form.SpeedButton3Click(); }); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { handle([this] { m_form.SpeedButton4Click(); }); });
    connect(undoButton, &QPushButton::clicked, this, [this] { handle([this] { m_form.UndoClick(); }); });
    // textEdited is emitted for the user's edits but not when the program sets the text, so
    // writing a field in controlsChanged does not come back here as an edit.
    connect(editdir, &QLineEdit::textEdited, this, [this] { handle([this] { m_form.editdirChanged(); }); });
    connect(PreviewButton, &QPushButton::clicked, this, [this] { handle([this] { m_form.PreviewClick(); }); });
    // The markers and the line-ends box change the job without a handler.
    for (QLineEdit* marker : {Edit1, Edit2})
        connect(marker, &QLineEdit::textEdited, this, [this] { handle([this] { m_form.jobEdited(); }); });
    // Unlike textEdited, toggled is also emitted when setChecked changes the box, so
    // controlsChanged can lead here too.
    connect(keepLineEnds, &QCheckBox::toggled, this, [this] { handle([this] { m_form.jobEdited(); }); });
    // The line the user is on in Files changed is the page whose diff shows.
    connect(Memo1, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        // With no preview held by the form there is no page to select, and moving the cursor has
        // no effect.
        if (!m_form.preview())
            return;
        if (const std::optional<std::string> path = pathAtCursor(Memo1->textCursor()))
            previewWindow->selectPage(*path);
    });
    for (QPlainTextEdit* list : {Memo1, Memo2})
        connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
            // exec returns when the menu is closed, and the temporary that owns the menu lives
            // until the end of this statement, so the menu is deleted after the chosen action has
            // run.
            listMenu(list, at)->exec(list->mapToGlobal(at));
        });
    connect(m_worker.get(), &RunWorker::progressed, this, [this] { m_form.runProgressed(); });
    // takeError passes on what went wrong in the worker, so that the form deals with the end of a
    // run and its failure in one call.
    connect(m_worker.get(), &RunWorker::finished, this, [this] { m_form.runOver(m_worker->takeError()); });
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window handle does not exist before the native window does, so the connection is made
    // here and not in the constructor. A window can be shown many times; the flag keeps the
    // connection single.
    if (QWindow* window = windowHandle(); window && !m_screenWatched) {
        m_screenWatched = true;
        connect(window, &QWindow::screenChanged, this, [this] { layoutControls(); });
    }
    layoutControls();
}

// Sees the events of the controls before they do; returning true keeps an event from its control.
// It handles double clicks on the lists and the keys that mean the same across the window, and
// leaves the rest to the base class.
bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // A memo gets its mouse events through its viewport but its keys itself, so both are watched:
    // the viewport is compared here, the memo below.
    auto* list = watched == Memo1->viewport() ? Memo1 : watched == Memo2->viewport() ? Memo2 : nullptr;
    if (list && event->type() == QEvent::MouseButtonDblClick) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (const std::optional<std::string> path = pathAtCursor(list->cursorForPosition(at)))
            openPath(*path);
        return false; // the word under the mouse is still selected
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Swallowed without any action, so Esc neither closes the window nor reaches the control.
        if (key == Qt::Key_Escape)
            return true;
        // The keys press the buttons rather than call the form, so they take the same path as a
        // click, including the read of the controls. While the job is locked they fall through.
        if (watched == ListBox1 && !m_form.jobLocked()) {
            if (key == Qt::Key_Delete) {
                SpeedButton3->click();
                return true;
            }
            if (key == Qt::Key_Insert || key == Qt::Key_Plus) {
                SpeedButton2->click();
                return true;
            }
        }
        // A check box is a QAbstractButton as well, so keepLineEnds is excluded by name below:
        // Enter on it presses GO instead of flipping the box, which would change the job.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // In a list Enter opens the page on the cursor's line.
            if (watched == Memo1 || watched == Memo2) {
                auto* memo = static_cast<QPlainTextEdit*>(watched);
                if (const std::optional<std::string> path = pathAtCursor(memo->textCursor()))
                    openPath(*path);
                return true;
            }
            // During a run Enter starts nothing, and it does not stop the
            // run either: that takes the button itself.
            if (m_form.jobLocked())
                return true;
            // GO is the default button, except on the other buttons, which
            // Enter presses instead.
            if (auto* button = qobject_cast<QAbstractButton*>(watched); button && button != Button1 &&
                                                                        button != keepLineEnds)
                button->click();
            else
                Button1->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Hands the text of the cursor's whole line to the form, wherever in the line the cursor is. An
// empty result means the form found no path in it.
std::optional<std::string> TForm1::pathAtCursor(const QTextCursor& cursor) const
{
    return m_form.pathOfLine(toBytes(cursor.block().text()));
}

void TForm1::openPath(const std::string& path)
{
    if (m_openPath)
        m_openPath(path);
}

// Builds the menu for one list; at is a position in that list. Opening acts on the line under the
// mouse, while copying paths prefers the selected lines, so the two can concern different pages.
// The caller owns the menu and shows it.
std::unique_ptr<QMenu> TForm1::listMenu(QPlainTextEdit* list, const QPoint& at)
{
    auto menu = std::make_unique<QMenu>(list);
    const std::optional<std::string> path = pathAtCursor(list->cursorForPosition(at));
    // The paths of the selected lines, or else of the line clicked on.
    std::vector<std::string> paths;
    const QTextCursor selection = list->textCursor();
    if (selection.hasSelection()) {
        // A line counts as soon as the selection touches it, since the loop goes by blocks and
        // takes their full text. Lines without a path are left out, so paths can be empty even
        // with a selection.
        const QTextBlock last = list->document()->findBlock(selection.selectionEnd());
        for (QTextBlock b = list->document()->findBlock(selection.selectionStart()); b.isValid(); b = b.next()) {
            if (const std::optional<std::string> p = m_form.pathOfLine(toBytes(b.text())))
                paths.push_back(*p);
            if (b == last)
                break;
        }
    } else if (path) {
        paths.push_back(*path);
    }

    // The path is captured by value and may be empty; the actions that dereference it are disabled
    // in that case, so the setEnabled calls below must stay.
    QAction* open = menu->addAction(QStringLiteral("Open"), this, [this, path] { openPath(*path); });
    open->setEnabled(path.has_value());
    QAction* folder = menu->addAction(QStringLiteral("Open Containing Folder"), this,
                                      [this, path] { openPath(m_form.folderOf(*path)); });
    folder->setEnabled(path.has_value());
    QAction* copy = menu->addAction(paths.size() > 1 ? QStringLiteral("Copy Paths") : QStringLiteral("Copy Path"), this,
                                    [paths] {
                                        // A line feed ends each path, the last one included.
                                        QString text;
                                        for (const std::string& p : paths)
                                            text += toQt(p) + QLatin1Char('\n');
                                        QGuiApplication::clipboard()->setText(text);
                                    });
    copy->setEnabled(!paths.empty());
    menu->addSeparator();
    QAction* copyText = menu->addAction(QStringLiteral("Copy"), list, &QPlainTextEdit::copy);
    copyText->setEnabled(selection.hasSelection());
    menu->addAction(QStringLiteral("Select All"), list, &QPlainTextEdit::selectAll);
    return menu;
}

// Keeps the dialog for showMaskDialog and gives the form its values, so the dialog must stay alive
// until another one, or null, is set. Null detaches both.
void TForm1::setMaskDialog(TForm2* dialog)
{
    m_maskDialog = dialog;
    m_form.setMaskForm(dialog ? &dialog->form() : nullptr);
}

// Copies the user's input from the controls into values. Label1 is not read: nobody can type into
// it, so the value already in values stands.
void TForm1::readControls(MainFormValues& values) const
{
    values.editdir = fieldBytes(editdir);
    values.keepLineEnds = keepLineEnds->isChecked();
    values.Edit1 = fieldBytes(Edit1);
    values.Edit2 = fieldBytes(Edit2);
    std::vector<std::string>& items = values.ListBox1.Items;
    items.clear();
    for (int i = 0; i < ListBox1->count(); ++i)
        items.push_back(itemBytes(ListBox1->item(i)));
    // Goes by the selection and not by the current row, because a list can have a current row with
    // nothing selected. ItemIndex is -1 when no row is selected.
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    values.ListBox1.ItemIndex = selected.isEmpty() ? -1 : ListBox1->row(selected.front());
}

// Works on a copy of the form's values, so asking for the job leaves m_form unchanged. The copy
// supplies what has no input control, and the controls supply the rest.
JobSettings TForm1::job() const
{
    MainFormValues values = m_form;
    readControls(values);
    return values.job();
}

void TForm1::setJob(const JobSettings& job) { m_form.setJob(job); }

void TForm1::appendMask(const std::string& mask)
{
    // Read first, so that the mask joins the list as it now stands on the screen.
    readControls(m_form);
    m_form.appendMask(mask);
}

// Draws the values that the form says have changed. Controls that are not flagged are left alone,
// which spares their cursor and selection.
void TForm1::controlsChanged(const FormChanges& what)
{
    if (what.editdir)
        setFieldBytes(editdir, m_form.editdir);
    if (what.Label1)
        setLabelBytes(Label1, m_form.Label1);
    if (what.Edit1)
        setFieldBytes(Edit1, m_form.Edit1);
    if (what.Edit2)
        setFieldBytes(Edit2, m_form.Edit2);
    if (what.ListBox1)
        drawList();
    // Kept after the fields and the list: a changed state emits toggled, which reads all the input
    // controls back into m_form. Drawn earlier, it would put the old text of a field over its new
    // value.
    if (what.keepLineEnds)
        keepLineEnds->setChecked(m_form.keepLineEnds);
    if (what.startDirHint) {
        // The field itself shows that its folder does not exist.
        const bool missing = !m_form.startDirHint().empty();
        editdir->setStyleSheet(missing ? QStringLiteral("QLineEdit { color: #b00000; background: #fff0f0; }")
                                       : QString());
        showStatus();
    }
    if (what.preview)
        showPreview();
    // Button1 appears in neither group that is switched off, because during a run it is the button
    // that stops it. Preview goes by running, the inputs by jobLocked.
    if (what.runState) {
        Button1->setText(QString::fromLatin1(m_form.Button1Caption()));
        PreviewButton->setEnabled(!m_form.running());
        for (QWidget* w : std::initializer_list<QWidget*>{editdir, Edit1, Edit2, ListBox1, SpeedButton1, SpeedButton2,
                                                         SpeedButton3, Button2, keepLineEnds, undoButton})
            w->setEnabled(!m_form.jobLocked());
        showStatus();
    }
}

void TForm1::showStatus()
{
    // The hint about the start directory stands in for the last run's
    // summary until the field is put right.
    const std::string& hint = m_form.startDirHint();
    statusLine->setText(toQt(!hint.empty() && !m_form.running() ? hint : m_form.statusText()));
}

// Finds the equal rows at the start (head) and at the end (tail) and replaces those between. From
// A, B, C, D to A, C, D head is 1 and tail is 2, so row 1 is removed and nothing is inserted. From
// A, B to A, B, E head is 2 and tail is 0, so E is inserted at row 2.
void TForm1::drawList()
{
    // Only the rows that differ are replaced, so that the list keeps its
    // scroll position when a mask is added or deleted.
    const std::vector<std::string>& items = m_form.ListBox1.Items;
    const int wanted = static_cast<int>(items.size());
    int count = ListBox1->count();
    int head = 0;
    while (head < count && head < wanted && itemBytes(ListBox1->item(head)) == items[static_cast<std::size_t>(head)])
        ++head;
    int tail = 0;
    // Both limits leave out the rows already in head, so equal masks are not counted twice: from
    // A, A to A head is 1, tail stays 0 and one row goes.
    while (tail < count - head && tail < wanted - head &&
           itemBytes(ListBox1->item(count - 1 - tail)) == items[static_cast<std::size_t>(wanted - 1 - tail)])
        ++tail;
    const bool removed = count - tail > head;
    // takeItem gives up ownership of the item, hence the delete. Rows are removed from the back of
    // the differing part, so the ones still to go keep their numbers.
    while (count - tail > head)
        delete ListBox1->takeItem(--count - tail);
    for (int i = head; i < wanted - tail; ++i)
        ListBox1->insertItem(i, newItemFromBytes(items[static_cast<std::size_t>(i)]));

    // Looked up after the rows have changed, since removing a selected row can make the list
    // select a neighbour.
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    const int selectedRow = selected.isEmpty() ? -1 : ListBox1->row(selected.front());
    const int index = m_form.ListBox1.ItemIndex;
    // An unchanged selection is not set again, as that could scroll the list. With no index
    // wanted, the current row is cleared along with the selection, so that no neighbour of a
    // removed row stays current.
    if (index >= 0) {
        if (selectedRow != index)
            ListBox1->setCurrentRow(index);
    } else if (removed || selectedRow >= 0) {
        ListBox1->clearSelection();
        ListBox1->setCurrentRow(-1);
    }
}

// The window closes only if the form agrees. An exception on the way counts as a refusal, and
// closedByUser is emitted only once the close is accepted.
void TForm1::closeEvent(QCloseEvent* event)
{
    bool close = false;
    if (!handle([&] { close = m_form.closeQuery(); }) || !close) {
        event->ignore();
        return;
    }
    event->accept();
    emit closedByUser();
}

bool TForm1::running() const { return m_form.running(); }

RunSummary TForm1::summary() const { return m_worker->soFar(); }

void TForm1::setRunHook(std::function<void(const RunSummary&)> hook) { m_worker->setProgressHook(std::move(hook)); }

void TForm1::watchStopRequest()
{
    if (!m_stopRequest->load())
        return;
    // Stopped before the form is told, so that a request is passed on once, even if handling it
    // lets further timer events through.
    m_stopRequestPoll.stop();
    handle([this] { m_form.stopRequested(); });
}

void TForm1::showMessage(const std::string& text) { ShowMessage(text); }

// Throws the stored exception again inside guarded, so that it is reported in the same way as one
// from a handler. error must hold an exception.
void TForm1::showError(std::exception_ptr error)
{
    guarded([&] { std::rethrow_exception(error); });
}

std::optional<std::string> TForm1::chooseInsertFile()
{
    if (!OpenDialog2.Execute(this))
        return std::nullopt;
    return OpenDialog2.FileName();
}

std::optional<std::string> TForm1::chooseStartFolder(const std::string& current)
{
    return StartDirDialog.Execute(this, current);
}

bool TForm1::confirm(const std::string& question) { return askYesNo(question); }

void TForm1::showMaskDialog()
{
    if (m_maskDialog)
        m_maskDialog->showModal();
}

void TForm1::startRun(const JobSettings& job)
{
    m_worker->start(job, *m_ff, m_form.runConfirmFilesAbove(), m_form.runPlan());
}

// Uses the same worker as a run, but with no file limit to confirm and no plan. The worker fills
// preview through its address, so the object must last until the worker has finished.
void TForm1::startPreview(const JobSettings& job, JobPreview& preview)
{
    m_worker->start(job, *m_ff, std::nullopt, nullptr, &preview);
}

// Passes the form's preview, or null if there is none, to the preview window. Null updates that
// window but does not open it.
void TForm1::showPreview()
{
    const JobPreview* preview = m_form.preview();
    previewWindow->showPreview(preview, preview ? preview->job().startDir : std::string());
    // It comes up when a preview is over, and stays where the user put it.
    if (!preview || previewWindow->isVisible())
        return;
    const QRect main = frameGeometry();
    const QRect room = screen() ? screen()->availableGeometry() : QRect();
    // Opens 8 pixels to the right of the main window, or as far right as the screen allows. With
    // the main window's right edge at 1500, a width of 700 and a screen ending at 1919, 1508 + 700
    // is too far, so it goes to 1219 and overlaps. The lower limit keeps the left edge on the
    // screen when the window is wider than the screen.
    QPoint at(main.right() + 8, main.top());
    if (!room.isEmpty() && at.x() + previewWindow->width() > room.right())
        at.setX(std::max(room.left(), room.right() - previewWindow->width()));
    previewWindow->move(at);
    previewWindow->show();
    previewWindow->raise();
}

std::optional<std::uint64_t> TForm1::pagesToUndo(const std::string& startDir)
{
    if (const std::optional<std::size_t> pages = PagesToUndo(plat::stateFolder(), startDir))
        return *pages;
    return std::nullopt;
}

void TForm1::startUndo(const std::string& startDir) { m_worker->startUndo(startDir); }

void TForm1::requestStop() { m_worker->requestStop(); }

MainFormHost::RunProgress TForm1::runProgress() const { return {m_worker->soFar(), m_worker->elapsedMs()}; }

void TForm1::runEnded() { emit runFinished(); }

void TForm1::endProgram()
{
    // Queued, so that the event loop shows the window once and then ends;
    // exit() rather than quit(): quit() would close the window and so save
    // the settings, which a command-line run must not.
    QMetaObject::invokeMethod(this, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// Goes through closeEvent, so the form's closeQuery is asked here as well.
void TForm1::closeWindow() { close(); }

} // namespace sw::ui
