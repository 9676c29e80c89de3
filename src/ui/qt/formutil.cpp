/*
 * Helpers between the core's byte strings and Qt's widgets. Setting a text stores the original
 * bytes on the widget or list item; reading it returns those bytes while the text still shows the
 * same, and otherwise encodes what is shown. Two event filters, each owned by the widget it
 * watches, do the work that must wait for events: one fits a window to its outer frame when it is
 * shown, the other keeps a tool tip in step with whether the text is cut.
 */
#include "ui/qt/formutil.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace sw::ui {

namespace {

// Where a widget keeps the bytes it was set from, and the text they showed as.
constexpr const char* kBytesProperty = "swBytes";
constexpr const char* kShownProperty = "swShown";
constexpr int kBytesRole = Qt::UserRole + 1;
// The width given to placeLabel, below which fitLabelWidth never shrinks the label. Unset, it
// reads as 0.
constexpr const char* kMinWidthProperty = "swMinWidth";

void remember(QObject* object, const std::string& bytes, const QString& shown)
{
    object->setProperty(kBytesProperty, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    object->setProperty(kShownProperty, shown);
}

// Comparing texts, rather than tracking edits, means that typing the old text again brings the old
// bytes back. In a UTF-8 locale the lone byte E9 shows as a replacement character; encoding that
// would give the three bytes EF BF BD, while the stored property still gives E9.
std::string recall(const QObject* object, const QString& shown)
{
    const QVariant bytes = object->property(kBytesProperty);
    if (bytes.isValid() && object->property(kShownProperty).toString() == shown)
        return bytes.toByteArray().toStdString();
    return toBytes(shown);
}

// Keeps a window's frame at the size asked for: the frame's own size is known
// only once the window system has decorated the window.
class OuterSizeKeeper : public QObject {
public:
    OuterSizeKeeper(QWidget* window, QRect outer) : QObject(window), m_window(window), m_outer(outer) {}

    void fit()
    {
        // No screen is found when the wanted corner lies outside all of them, for instance on a
        // monitor since unplugged; the window's own screen then decides.
        const QScreen* screen = QGuiApplication::screenAt(m_outer.topLeft());
        if (!screen)
            screen = m_window->screen();
        const QRect outer = screen ? placeOnScreen(m_outer, screen->availableGeometry()) : m_outer;
        // What the decoration adds on both sides together. If the outer size is 400 x 300 and the
        // frame adds 8 x 30, the client area becomes 392 x 270.
        const QSize frame = m_window->frameGeometry().size() - m_window->geometry().size();
        const QSize client = outer.size() - frame;
        if (outer.topLeft() != m_window->pos())
            m_window->move(outer.topLeft());
        if (client != m_window->size())
            m_window->resize(client);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only the first show counts, so hiding and showing the window later does not undo a size
        // the user chose.
        if (event->type() == QEvent::Show && !m_fitted) {
            m_fitted = true;
            fit();
            // Some window managers report the frame a little after mapping.
            QTimer::singleShot(200, this, [this] { fit(); });
        }
        return false;
    }

private:
    QWidget* m_window;
    QRect m_outer;
    bool m_fitted = false;
};

bool textIsCut(const QLabel* label) { return label->sizeHint().width() > label->width(); }

bool textIsCut(const QLineEdit* field)
{
    // The room QLineEdit itself leaves for its text: the style's contents
    // rectangle less the text margins and its fixed inner margin of 2.
    QStyleOptionFrame option;
    option.initFrom(field);
    option.rect = field->contentsRect();
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
    const QMargins margins = field->textMargins();
    // The inner margin applies left and right: a contents rectangle 100 wide without text margins
    // leaves 96 for the text.
    const int room = contents.width() - margins.left() - margins.right() - 2 * 2;
    return field->fontMetrics().horizontalAdvance(field->text()) > room;
}

template <class Widget>
void updateCutTip(Widget* widget)
{
    // An empty tip removes the one set while the text was cut.
    const QString tip = textIsCut(widget) ? widget->text() : QString();
    if (widget->toolTip() != tip)
        widget->setToolTip(tip);
}

// Follows size and font changes of the widget it watches.
template <class Widget>
class CutTextTip : public QObject {
public:
    explicit CutTextTip(Widget* widget) : QObject(widget), m_widget(widget) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize || type == QEvent::FontChange || type == QEvent::Show)
            updateCutTip(m_widget);
        // The filter only observes; returning true would keep the event from the widget.
        return false;
    }

private:
    Widget* m_widget;
};

void fitLabelWidth(QLabel* label)
{
    int width = std::max(label->property(kMinWidthProperty).toInt(), label->sizeHint().width());
    // The parent's right edge limits growth but not the placed width. With a placed width of 100
    // and text needing 180 in a parent 400 wide, a label at x = 250 gets 150; at x = 350 only 50
    // remain and it stays at 100.
    if (const QWidget* parent = label->parentWidget())
        width = std::min(width, std::max(label->property(kMinWidthProperty).toInt(), parent->width() - label->x()));
    label->resize(width, label->height());
    updateCutTip(label);
}

} // namespace

QString toQt(const std::string& bytes) { return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size())); }

std::string toBytes(const QString& text) { return text.toLocal8Bit().toStdString(); }

void setFieldBytes(QLineEdit* field, const std::string& bytes)
{
    const QString shown = toQt(bytes);
    field->setText(shown);
    remember(field, bytes, shown);
}

std::string fieldBytes(const QLineEdit* field) { return recall(field, field->text()); }

void setLabelBytes(QLabel* label, const std::string& bytes)
{
    const QString shown = toQt(bytes);
    label->setText(shown);
    remember(label, bytes, shown);
    // A new text may need another width, and this call also refreshes the tool tip.
    fitLabelWidth(label);
}

std::string labelBytes(const QLabel* label) { return recall(label, label->text()); }

// List items are not QObjects and have no dynamic properties, so the bytes go into a data role.
// The item belongs to no list yet: the caller must add it to one or delete it.
QListWidgetItem* newItemFromBytes(const std::string& bytes)
{
    auto* item = new QListWidgetItem(toQt(bytes));
    item->setData(kBytesRole, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return item;
}

std::string itemBytes(const QListWidgetItem* item)
{
    const QVariant bytes = item->data(kBytesRole);
    // The shown text is not stored for items; decoding the bytes again tells whether the item
    // still shows them.
    if (bytes.isValid() && toQt(bytes.toByteArray().toStdString()) == item->text())
        return bytes.toByteArray().toStdString();
    return toBytes(item->text());
}

// Call this before the window is first shown, since the keeper acts on the Show event. The sizes
// set here are provisional and ignore the frame.
void setOuterGeometry(QWidget* window, const QRect& outer)
{
    window->move(outer.topLeft());
    window->resize(outer.size());
    window->installEventFilter(new OuterSizeKeeper(window, outer));
}

QRect placeOnScreen(const QRect& wanted, const QRect& available)
{
    // Cutting the size first guarantees that the moves below can succeed on both sides. On an area
    // 1920 wide starting at 0, a window 400 wide at x = 1800 would end at 2199; moving its right
    // edge to 1919 puts its left edge at 1520.
    QRect placed(wanted.topLeft(), wanted.size().boundedTo(available.size()));
    if (placed.right() > available.right())
        placed.moveRight(available.right());
    if (placed.bottom() > available.bottom())
        placed.moveBottom(available.bottom());
    if (placed.left() < available.left())
        placed.moveLeft(available.left());
    if (placed.top() < available.top())
        placed.moveTop(available.top());
    return placed;
}

void tipWhenCut(QLabel* label)
{
    // The filter is the label's child and is deleted with it, so no pointer is kept.
    new CutTextTip<QLabel>(label);
    updateCutTip(label);
}

void tipWhenCut(QLineEdit* field)
{
    new CutTextTip<QLineEdit>(field);
    // Typing changes the text without a resize, which the event filter would not notice.
    QObject::connect(field, &QLineEdit::textChanged, field, [field] { updateCutTip(field); });
    updateCutTip(field);
}

void placeLabel(QLabel* label, const QRect& place)
{
    // Must be stored before fitLabelWidth runs, which reads it as the lower limit.
    label->setProperty(kMinWidthProperty, place.width());
    label->setGeometry(place);
    fitLabelWidth(label);
}

void applyFormFont(QWidget* window)
{
    QFont font = QFontDatabase::hasFamily(QStringLiteral("MS Sans Serif")) ? QFont(QStringLiteral("MS Sans Serif"))
                                                                          : QFont(window->font());
    font.setPointSize(8);
    // Child widgets inherit this font unless they set their own.
    window->setFont(font);
}

} // namespace sw::ui
