// Where the core's values meet Qt's: text crosses through the locale's
// encoding, geometry through the widget's logical resolution.
#pragma once

#include <QIcon>
#include <QRect>
#include <QString>
#include <string>

#include "windows/Layout.h"

class QPlainTextEdit;
class QWidget;

namespace forumwright {

// File bytes for the screen, and typed text for files, in the locale's
// encoding.
QString FromLocal8Bit(const std::string& bytes);
std::string ToLocal8Bit(const QString& text);

// A window's icon from the resources ":/icons/<name>-16.png" and "-32.png".
QIcon WindowIcon(const QString& name);

// The multi-line text boxes of both windows: font "System" 9.75 pt bold, a
// vertical scroll bar and no horizontal one, lines wrapped at the box's width,
// and Tab moving the focus on rather than typing a tab.
void SetUpTextBox(QPlainTextEdit& box);

// A rectangle in twips as pixels at the logical resolution of `widget`.
QRect Pixels(const QWidget& widget, const Rect& twips);

// A control's geometry, in pixels, as twips.
Rect TwipsOf(const QWidget& control);

void Place(QWidget& control, const Rect& twips);

// The outer size of a window: its frame geometry, in twips.
OuterSize OuterTwips(const QWidget& window);

}  // namespace forumwright
