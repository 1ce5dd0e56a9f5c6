/*
 * DialogFont sets the fallback families, then steps the point size down from 8 by half points
 * until Fits finds every caption's measured advance within its room; CaptionOf supplies that room
 * for each control. If even 6 pt does not fit, the loop ends with the font left at 6 pt. An empty
 * caption list fits at once and gives 8 pt.
 */
#include "windows/Fonts.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <algorithm>

namespace forumwright {
namespace {

constexpr double kPointSize = 8;
constexpr double kSmallestPointSize = 6;

bool Fits(const QFont& font, const std::vector<Caption>& captions) {
    QFontMetrics metrics(font);
    return std::all_of(captions.begin(), captions.end(), [&](const Caption& caption) {
        return metrics.horizontalAdvance(caption.text) <= caption.room;
    });
}

}  // namespace

QFont DialogFont(const std::vector<Caption>& captions) {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    for (double size = kPointSize; size >= kSmallestPointSize; size -= 0.5) {
        font.setPointSizeF(size);
        if (Fits(font, captions)) break;
    }
    return font;
}

Caption CaptionOf(const QWidget& control) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
        const QStyle& style = *control.style();
        // For example, a 100-pixel button whose style reports a margin of 6 and a frame width of 2
        // leaves 100 - 6 - 4 = 90 pixels.
        int margins = style.pixelMetric(QStyle::PM_ButtonMargin, nullptr, &control) +
                      2 * style.pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &control);
        return {button->text(), control.width() - margins};
    }
    const auto* label = qobject_cast<const QLabel*>(&control);
    return {label == nullptr ? QString() : label->text(), control.width()};
}

}  // namespace forumwright
