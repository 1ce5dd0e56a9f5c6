// Where the core's values meet Qt's: text crosses through the locale's
// encoding, geometry through the widget's logical resolution.
#pragma once

#include <QIcon>
#include <QRect>
#include <QString>
#include <functional>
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

// Sets a control's geometry from twips, each edge on a whole device pixel.
void Place(QWidget& control, const Rect& twips);

// The outer size of a window: its frame geometry, in twips.
OuterSize OuterTwips(const QWidget& window);

// Runs `layout` each time the top-level `window` becomes exposed. A window
// manager adds its frame only once the window is mapped, so the first resize
// sees an outer size without frame; by the first exposure the frame is
// known. Creates the window's native window; `layout` lives as long as it.
void LayoutWhenExposed(QWidget& window, std::function<void()> layout);

// Keeps the top-level `window` whole on its screen (InsideArea): at each
// exposure until the window manager has framed it, the window moves into the
// screen's area for windows where its frame would reach past it. After that
// it stays wherever the user moves it.
void KeepOnScreen(QWidget& window);

}  // namespace forumwright
