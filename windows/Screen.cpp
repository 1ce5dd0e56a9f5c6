/*
 * Carries the core's values into Qt and back: byte strings through the locale's encoding, and
 * twips rectangles through each widget's logical DPI. Place snaps every edge to a whole device
 * pixel. LayoutWhenExposed creates the widget's native window and hangs an ExposureWatch filter on
 * it, which runs the given layout at each exposure. KeepOnScreen builds on that, moving the window
 * inside its screen's available area until the window manager has framed it.
 */
#include "windows/Screen.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <utility>

namespace forumwright {
namespace {

class ExposureWatch : public QObject {
  public:
    // Parented to the native window, so the filter and the layout it holds are destroyed with that
    // window and need no other owner.
    ExposureWatch(QWindow& window, std::function<void()> layout)
        : QObject(&window), window_(window), layout_(std::move(layout)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt also sends Expose when a window stops being exposed, so isExposed tells the two
        // apart, and only the exposed case lays out.
        if (watched == &window_ && event->type() == QEvent::Expose && window_.isExposed()) {
            layout_();
        }
        return false;
    }

  private:
    QWindow& window_;
    std::function<void()> layout_;
};

// At a fractional scale (1.5, say) an edge that falls between two device
// pixels loses the border line drawn along it. So each edge of a control goes
// to the nearest logical pixel that is also a whole device pixel: a multiple
// of the smallest step that the scale turns into whole device pixels.
int DevicePixelStep(qreal scale) {
    // Scale 1.5: step 1 gives 1.5 and step 2 gives 3.0, so 2. Scale 1.25 gives 4 and scale 1.0
    // gives 1. Where no step below 8 gives whole pixels, 1 is used.
    for (int step = 1; step < 8; ++step) {
        if (std::abs(step * scale - std::round(step * scale)) < 1e-6) return step;
    }
    return 1;
}

int Snapped(int pixels, int step) {
    // The nearest multiple of `step`, halves rounded away from zero: 7 at step 2 is 3.5 steps,
    // rounded to 4, so 8.
    return static_cast<int>(std::lround(static_cast<double>(pixels) / step)) * step;
}

Rect RectOf(const QRect& pixels) {
    return {pixels.x(), pixels.y(), pixels.width(), pixels.height()};
}

void MoveInsideScreen(QWidget& window) {
    if (window.screen() == nullptr) return;
    QRect frame = window.frameGeometry();
    Rect inside = InsideArea(RectOf(frame), RectOf(window.screen()->availableGeometry()));
    // Moves only when InsideArea shifts the frame; for a top-level widget, move() places the
    // frame's corner, which matches the frame geometry measured above.
    if (inside.left != frame.x() || inside.top != frame.y()) window.move(inside.left, inside.top);
}

}  // namespace

QString FromLocal8Bit(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string ToLocal8Bit(const QString& text) { return text.toLocal8Bit().toStdString(); }

QIcon WindowIcon(const QString& name) {
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/%1-16.png").arg(name), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/%1-32.png").arg(name), QSize(32, 32));
    return icon;
}

void SetUpTextBox(QPlainTextEdit& box) {
    QFont bold(QStringLiteral("System"));
    bold.setPointSizeF(9.75);
    bold.setBold(true);
    box.setFont(bold);
    box.setTabChangesFocus(true);
    box.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

QRect Pixels(const QWidget& widget, const Rect& twips) {
    int x = widget.logicalDpiX();
    int y = widget.logicalDpiY();
    return QRect(PixelsFromTwips(twips.left, x), PixelsFromTwips(twips.top, y),
                 PixelsFromTwips(twips.width, x), PixelsFromTwips(twips.height, y));
}

Rect TwipsOf(const QWidget& control) {
    int x = control.logicalDpiX();
    int y = control.logicalDpiY();
    QRect pixels = control.geometry();
    return {TwipsFromPixels(pixels.x(), x), TwipsFromPixels(pixels.y(), y),
            TwipsFromPixels(pixels.width(), x), TwipsFromPixels(pixels.height(), y)};
}

// The right and bottom edges are snapped too, and the size is taken between the snapped edges:
// left 7 and width 10 at step 2 give left 8, and right 17 rounds to 18, so the width stays 10.
void Place(QWidget& control, const Rect& twips) {
    QRect pixels = Pixels(control, twips);
    int step = DevicePixelStep(control.devicePixelRatioF());
    int left = Snapped(pixels.left(), step);
    int top = Snapped(pixels.top(), step);
    control.setGeometry(left, top, Snapped(pixels.left() + pixels.width(), step) - left,
                        Snapped(pixels.top() + pixels.height(), step) - top);
}

void LayoutWhenExposed(QWidget& window, std::function<void()> layout) {
    // Forces the native window to exist, so that windowHandle() below returns it rather than null.
    window.winId();
    QWindow& native = *window.windowHandle();
    native.installEventFilter(new ExposureWatch(native, std::move(layout)));
}

void KeepOnScreen(QWidget& window) {
    // `framed` is the lambda's own copy. Once the frame geometry differs from the geometry, the
    // window manager has framed the window; that exposure still moves it, and later exposures
    // return at once.
    LayoutWhenExposed(window, [&window, framed = false]() mutable {
        if (framed) return;
        framed = window.frameGeometry() != window.geometry();
        MoveInsideScreen(window);
    });
}

OuterSize OuterTwips(const QWidget& window) {
    QSize outer = window.frameGeometry().size();
    return {TwipsFromPixels(outer.width(), window.logicalDpiX()),
            TwipsFromPixels(outer.height(), window.logicalDpiY())};
}

}  // namespace forumwright
