// The focus of a scrolled box (a multi-line text box, the thread list),
// made visible: while it has the keyboard focus, its border is drawn in the
// palette's highlight colour. The styles mark the focus of a single-line box
// and of a button, but a scrolled box shows at most a caret, which blinks,
// or nothing at all while the list is empty. The frame covers the box's own
// border, so that nothing moves.
#pragma once

class QAbstractScrollArea;

namespace forumwright {

// For the life of `box`.
void ShowFocus(QAbstractScrollArea& box);

}  // namespace forumwright
