/*
 * Derives the tint of a waiting or failed send from the box's ground and text colours, weighed by
 * WCAG relative luminance.
 */
#include "windows/Tint.h"

#include <cmath>

namespace forumwright {
namespace {

double Linear(int channel) {
    double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int Towards(int from, int to, double share) {
    return static_cast<int>(std::lround(from + (to - from) * share));
}

}  // namespace

double Luminance(Rgb colour) {
    return 0.2126 * Linear(colour.red) + 0.7152 * Linear(colour.green) +
           0.0722 * Linear(colour.blue);
}

Rgb WaitingTint(Rgb base, Rgb text) {
    // White text on black is lighter, so the share is 0.5 and black becomes 128, 0, 0.
    double share = Luminance(text) < Luminance(base) ? 30.0 / 255 : 0.5;
    return {Towards(base.red, 255, share), Towards(base.green, 0, share),
            Towards(base.blue, 0, share)};
}

}  // namespace forumwright
