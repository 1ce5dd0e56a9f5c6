/*
 * Checks the waiting tint exactly on a plain white box and, over light, dark and high-contrast
 * palettes, that it differs from the ground, leans plainly red and keeps the text readable.
 */
#include "windows/Tint.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace forumwright {
namespace {

// The WCAG contrast ratio: the lighter luminance plus 0.05 over the darker plus 0.05, so black on
// white gives 1.05 / 0.05 = 21.
double Contrast(Rgb a, Rgb b) {
    double lighter = std::max(Luminance(a), Luminance(b));
    double darker = std::min(Luminance(a), Luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

TEST(WaitingTint, PlainWhiteBoxTurnsPink) {
    EXPECT_EQ(WaitingTint({255, 255, 255}, {0, 0, 0}), (Rgb{255, 225, 225}));
}

// In every palette the tint is plainly red, and the text on it stays as
// readable as WCAG asks of body text (4.5 : 1).
TEST(WaitingTint, ToldApartAndReadableInEveryPalette) {
    struct Palette {
        const char* name;
        Rgb base;
        Rgb text;
    };
    const Palette palettes[] = {
        {"light", {255, 255, 255}, {0, 0, 0}},
        {"high contrast white", {255, 255, 255}, {0, 0, 0}},
        {"high contrast black", {0, 0, 0}, {255, 255, 255}},
        {"high contrast yellow on black", {0, 0, 0}, {255, 255, 0}},
        {"high contrast green on black", {0, 0, 0}, {0, 255, 0}},
        {"dark grey", {42, 42, 42}, {255, 255, 255}},
        {"cream", {255, 250, 230}, {30, 30, 30}},
    };
    for (const Palette& palette : palettes) {
        Rgb tint = WaitingTint(palette.base, palette.text);
        EXPECT_NE(tint, palette.base) << palette.name;
        // Red must lead the larger of green and blue by at least 30; on white, 255 against 225
        // meets it exactly.
        EXPECT_GE(tint.red - std::max(tint.green, tint.blue), 30) << palette.name;
        EXPECT_GE(Contrast(tint, palette.text), 4.5) << palette.name;
    }
}

TEST(Luminance, BlackAndWhiteAreItsEnds) {
    EXPECT_DOUBLE_EQ(Luminance({0, 0, 0}), 0);
    EXPECT_DOUBLE_EQ(Luminance({255, 255, 255}), 1);
}

}  // namespace
}  // namespace forumwright
