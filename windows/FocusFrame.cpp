#include "windows/FocusFrame.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QRegion>
#include <algorithm>

namespace forumwright {
namespace {

class FocusFrame : public QObject {
  public:
    explicit FocusFrame(QAbstractScrollArea& box) : QObject(&box), box_(box) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) box_.update();
        if (event->type() != QEvent::Paint || !box_.hasFocus()) return false;
        // The box paints itself first, then the frame goes over its border.
        static_cast<QObject*>(&box_)->event(event);
        int width = std::max(1, box_.frameWidth());
        QRect outer = box_.rect();
        QRegion border = QRegion(outer) - QRegion(outer.adjusted(width, width, -width, -width));
        QPainter painter(&box_);
        for (const QRect& part : border) painter.fillRect(part, box_.palette().highlight());
        return true;
    }

  private:
    QAbstractScrollArea& box_;
};

}  // namespace

void ShowFocus(QAbstractScrollArea& box) { box.installEventFilter(new FocusFrame(box)); }

}  // namespace forumwright
