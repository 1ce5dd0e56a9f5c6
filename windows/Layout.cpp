#include "windows/Layout.h"

#include <algorithm>

namespace forumwright {
namespace {

constexpr int kTwipsPerInch = 1440;

// Sets `value` to `result` unless the result is negative.
void Apply(int& value, int result) {
    if (result >= 0) value = result;
}

// The start of a span of `length` kept inside the span [areaStart,
// areaStart + areaLength).
int StartInside(int start, int length, int areaStart, int areaLength) {
    if (length >= areaLength) return areaStart;
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

}  // namespace

Rect InsideArea(Rect outer, Rect available) {
    return {StartInside(outer.left, outer.width, available.left, available.width),
            StartInside(outer.top, outer.height, available.top, available.height), outer.width,
            outer.height};
}

int PixelsFromTwips(int twips, int dpi) {
    return (twips * dpi + kTwipsPerInch / 2) / kTwipsPerInch;
}

int TwipsFromPixels(int pixels, int dpi) { return (pixels * kTwipsPerInch + dpi / 2) / dpi; }

int WholeRowsHeight(int height, ListRows rows) {
    if (rows.row <= 0 || height < rows.frame) return height;
    return rows.frame + (height - rows.frame) / rows.row * rows.row;
}

ReaderLayout LayoutReader(OuterSize outer, ReaderLayout current, ListRows rows) {
    ReaderLayout next = current;
    Apply(next.threads.width, outer.width - 150);
    Apply(next.out.width, outer.width - 150);
    // H / 3 keeps its fraction until the top is taken away: the sign is the
    // sign of H - 3 * top, and the whole twips are its floor.
    int thirds = outer.height - 3 * next.threads.top;
    if (thirds >= 0) next.threads.height = WholeRowsHeight(thirds / 3, rows);
    next.out.top = next.threads.height + next.threads.top + 50;
    Apply(next.out.height, outer.height - next.out.top - 400);
    return next;
}

WriterLayout LayoutWriter(OuterSize outer, WriterLayout current) {
    WriterLayout next = current;
    Apply(next.inp.width, outer.width - 150);
    Apply(next.inp.height, outer.height - 900);
    next.reply.top = next.inp.height + 100;
    next.newThread.top = next.inp.height + 100;
    return next;
}

}  // namespace forumwright
