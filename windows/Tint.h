// The tint of a text box that tells of a send gone wrong or still waiting.
// It is made from the colours of the palette the box shows in: a fixed pink
// would stand out on a white box but, in a dark high-contrast palette, put
// white text on a pale ground where nobody could read it.
#pragma once

namespace forumwright {

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const Rgb&) const = default;
};

// The box's ground `base` moved towards pure red: by 30/255 where the text
// is darker than the ground (white gives 255, 225, 225), by half where it is
// lighter, so that the text keeps its contrast and the tint is plainly red.
Rgb WaitingTint(Rgb base, Rgb text);

// Relative luminance, 0 for black to 1 for white, as WCAG 2 defines it.
double Luminance(Rgb colour);

}  // namespace forumwright
