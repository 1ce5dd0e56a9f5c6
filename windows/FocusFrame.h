// The keyboard focus, made visible on every control that takes it: while a
// control has the focus, its border is drawn in the palette's highlight
// colour. The styles mark the focus of a single-line box, but that of a
// scrolled box (a multi-line text box, the thread list) at most by a caret,
// which blinks, or not at all while the list is empty, and that of a button
// only once the focus has moved by key: the Writer starts with the focus on
// "New thread", where a space sends a message, and would not show it. The
// frame covers the control's own border, so that nothing moves.
#pragma once

class QWidget;

namespace forumwright {

// For the life of `control`. The border is a frame's width (a scrolled box's
// frame), or two pixels for a control without one.
void ShowFocus(QWidget& control);

}  // namespace forumwright
