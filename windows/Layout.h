// Window geometry in twips (1/1440 inch) and the resize rules of both
// windows, as pure functions so that they run without a screen.
//
// A rule sets one value of one control. Rules run in a fixed order, each by
// itself: a rule whose result is a negative width or height is skipped, the
// control keeps its previous value, and the next rule still runs.
#pragma once

namespace forumwright {

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// A window's outer size: frame and caption bar included.
struct OuterSize {
    int width = 0;
    int height = 0;
};

// Pixels and twips at a logical resolution in dots per inch, rounded to the
// nearest whole unit.
int PixelsFromTwips(int twips, int dpi);
int TwipsFromPixels(int pixels, int dpi);

// The rows of a list box, in twips: the height of one row and the height of
// the frame above and below them together.
struct ListRows {
    int row = 0;
    int frame = 0;
};

// The list box shows whole rows only: a height is rounded down to its frame
// plus a whole number of rows. A height that cannot hold the frame, or a row
// of no height, is kept as it is.
int WholeRowsHeight(int height, ListRows rows);

// Where a window goes so that it lies whole on the screen: `outer` is its
// outer rectangle (frame and caption bar included) and `available` the
// screen's area for windows, both in one unit. A window that fits there
// stays where it is; one that does not moves the shortest way in, keeping
// its size. Along an axis where it is larger than the area, it starts at the
// area's edge, so that its caption bar and its left side show.
Rect InsideArea(Rect outer, Rect available);

// The Reader window's controls as created.
inline constexpr int kReaderClientWidth = 7395;
inline constexpr int kReaderClientHeight = 3540;
inline constexpr Rect kLabel1{0, 0, 975, 255};
inline constexpr Rect kForumName{1080, 0, 6255, 285};
inline constexpr Rect kThreads{0, 360, 7335, 1230};
inline constexpr Rect kOut{0, 1680, 7335, 1815};

struct ReaderLayout {
    Rect threads;
    Rect out;
    bool operator==(const ReaderLayout&) const = default;
};

// The five rules of the Reader window: both widths become W - 150; the list's
// height becomes H / 3 - its top, then whole rows; Out goes 50 below the
// list and ends 400 above H.
ReaderLayout LayoutReader(OuterSize outer, ReaderLayout current, ListRows rows);

// The Writer window's controls as created, and where its client area's
// top-left corner stands on the screen.
inline constexpr int kWriterClientWidth = 7365;
inline constexpr int kWriterClientHeight = 1725;
inline constexpr int kWriterClientLeft = 3690;
inline constexpr int kWriterClientTop = 6345;
inline constexpr Rect kInp{0, 0, 7335, 1215};
inline constexpr Rect kReply{0, 1320, 1455, 375};
inline constexpr Rect kNewThread{1560, 1320, 1575, 375};

struct WriterLayout {
    Rect inp;
    Rect reply;
    Rect newThread;
    bool operator==(const WriterLayout&) const = default;
};

// The four rules of the Writer window: Inp becomes W - 150 wide and H - 900
// high, and both buttons stand 100 below it.
WriterLayout LayoutWriter(OuterSize outer, WriterLayout current);

}  // namespace forumwright
