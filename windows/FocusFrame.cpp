/*
 * ShowFocus hands each control a FocusFrame filter that the control owns as its QObject parent, so
 * the filter lives as long as the control. A focus change schedules a repaint. A paint while the
 * control has focus runs the control's own painting first, then fills a ring along its edge with
 * the highlight brush and consumes the event.
 */
#include "windows/FocusFrame.h"

#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <QRegion>
#include <algorithm>

namespace forumwright {
namespace {

constexpr int kBorderWithoutFrame = 2;

class FocusFrame : public QObject {
  public:
    explicit FocusFrame(QWidget& control) : QObject(&control), control_(control) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            control_.update();
        }
        if (event->type() != QEvent::Paint || !control_.hasFocus()) return false;
        // The control paints itself first, then the frame goes over its border.
        static_cast<QObject*>(&control_)->event(event);
        const auto* frame = qobject_cast<const QFrame*>(&control_);
        // A QFrame that reports a frame width of 0 still gets a one-pixel ring.
        int width = frame != nullptr ? std::max(1, frame->frameWidth()) : kBorderWithoutFrame;
        QRect outer = control_.rect();
        QRegion border = QRegion(outer) - QRegion(outer.adjusted(width, width, -width, -width));
        QPainter painter(&control_);
        for (const QRect& part : border) painter.fillRect(part, control_.palette().highlight());
        return true;
    }

  private:
    QWidget& control_;
};

}  // namespace

void ShowFocus(QWidget& control) { control.installEventFilter(new FocusFrame(control)); }

}  // namespace forumwright
