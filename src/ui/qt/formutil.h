// What the two windows share at the edge between Qt and the byte strings of
// the core: texts that come back byte for byte unless the user changed them,
// windows placed by their outer frame, labels that grow to their text, and
// the form font.
#pragma once

#include <QRect>
#include <QString>

#include <string>

class QLabel;
class QLineEdit;
class QListWidgetItem;
class QWidget;

namespace sw::ui {

// The locale's 8-bit encoding in both directions (UTF-8 on Linux).
QString toQt(const std::string& bytes);
std::string toBytes(const QString& text);

// Settings are byte strings that need not be valid in the locale's encoding
// (a path with a Latin-1 name, say). A field set from bytes gives those same
// bytes back as long as its text has not been changed; once edited, it gives
// the encoding of what it shows.
void setFieldBytes(QLineEdit* field, const std::string& bytes);
std::string fieldBytes(const QLineEdit* field);
void setLabelBytes(QLabel* label, const std::string& bytes);
std::string labelBytes(const QLabel* label);
QListWidgetItem* newItemFromBytes(const std::string& bytes);
std::string itemBytes(const QListWidgetItem* item);

// Places a top-level window so that its frame starts at outer.topLeft() and
// measures outer.size(), once the window system has told the frame's size
// (before that, and without a frame, the client area takes the whole size).
// Where that does not fit the screen's free area, placeOnScreen decides.
void setOuterGeometry(QWidget* window, const QRect& outer);

// Where a window frame that wants `wanted` goes on a screen whose free area
// is `available`: where it wants when it fits there; otherwise no larger
// than the area and moved inside it by the least distance.
QRect placeOnScreen(const QRect& wanted, const QRect& available);

// A label or edit field whose text does not fit shows the whole text as its
// tool tip (and none while it fits), kept up to date as text and size change.
void tipWhenCut(QLabel* label);
void tipWhenCut(QLineEdit* field);

// Sets a label's place; its width grows beyond `place` when the text needs
// more, but never past the right edge of its parent.
void placeLabel(QLabel* label, const QRect& place);

// "MS Sans Serif" at 8 points where it exists, else the default UI font at 8 points.
void applyFormFont(QWidget* window);

} // namespace sw::ui
