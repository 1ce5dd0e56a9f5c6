// A window's spoken notices: what the window tells while the focus stays
// elsewhere (a thread that arrived, a send that waits or has left). Screen
// readers present a notification that shows, where they pass over a
// control added or a description changed outside the focus; so each notice
// is told as a notification object of the window, named by the notice,
// shown again. It takes no focus and never shows on the screen.
#pragma once

#include <QWidget>

namespace forumwright {

class Notice : public QWidget {
    Q_OBJECT

  public:
    // A child of `window`, hidden.
    explicit Notice(QWidget& window);

    // Tells `text` once: one event, whose object is named `text`. Nothing
    // when no assistive technology listens.
    void Tell(const QString& text);

    // The last notice told; empty before the first.
    QString Told() const { return accessibleName(); }
};

}  // namespace forumwright
