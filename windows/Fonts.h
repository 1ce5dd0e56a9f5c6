// The windows' default font. The control sizes come from a desktop whose
// dialog font was an 8 pt sans; Linux desktops default to wider fonts, in
// which "Forum name:" no longer fits its 65 pixels. So the windows take an
// 8 pt sans with the same widths where one is installed, and otherwise the
// largest smaller size at which every caption fits.
#pragma once

#include <QFont>
#include <QString>
#include <vector>

class QWidget;

namespace forumwright {

struct Caption {
    QString text;
    int room = 0;  // the width, in pixels, that the text may take
};

// Liberation Sans at 8 pt (or Arimo, Nimbus Sans, Arial, Helvetica, which
// have the same widths), made smaller by half points, down to 6 pt, until
// every caption fits its room as measured with QFontMetrics.
QFont DialogFont(const std::vector<Caption>& captions);

// The room for the caption of a label or a push button: the control's width,
// less a button's margins and frame in the current style.
Caption CaptionOf(const QWidget& control);

}  // namespace forumwright
