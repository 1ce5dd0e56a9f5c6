#include "windows/Screen.h"

#include <QPlainTextEdit>
#include <QWidget>

namespace forumwright {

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

void Place(QWidget& control, const Rect& twips) { control.setGeometry(Pixels(control, twips)); }

OuterSize OuterTwips(const QWidget& window) {
    QSize outer = window.frameGeometry().size();
    return {TwipsFromPixels(outer.width(), window.logicalDpiX()),
            TwipsFromPixels(outer.height(), window.logicalDpiY())};
}

}  // namespace forumwright
