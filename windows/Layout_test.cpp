/*
 * Checks the pure layout functions against tables of expected twips and pixels, each traced from
 * the formulas they implement. Every layout test starts from the controls as created and from
 * kRows, so each expected height follows from the outer size alone. The restore tests then feed a
 * layout back in to show that a minimised pass loses nothing.
 */
#include "windows/Layout.h"

#include <gtest/gtest.h>

namespace forumwright {
namespace {

constexpr ReaderLayout kReaderAsCreated{kThreads, kOut};
constexpr WriterLayout kWriterAsCreated{kInp, kReply, kNewThread};
// Rows of 290 twips in a frame of 30: a list given 940 shows three rows in 900.
constexpr ListRows kRows{290, 30};

TEST(TwipsTest, PixelsAtCommonResolutions) {
    struct Case {
        int twips;
        int dpi;
        int pixels;
    } cases[] = {
        {0, 96, 0}, {15, 96, 1},      {7395, 96, 493},  {3540, 96, 236},  {7, 96, 0},
        {8, 96, 1}, {1440, 120, 120}, {6345, 144, 635}, {3690, 192, 492}, {7335, 72, 367},
    };
    // Halves round up: 7 twips at 96 dpi is 672 + 720 = 1392 over 1440, so 0 pixels; 8 twips gives
    // 1488, so 1.
    for (const Case& c : cases) {
        EXPECT_EQ(PixelsFromTwips(c.twips, c.dpi), c.pixels) << c.twips << " twips at " << c.dpi;
    }
    EXPECT_EQ(TwipsFromPixels(493, 96), 7395);
    EXPECT_EQ(TwipsFromPixels(1, 96), 15);
    EXPECT_EQ(TwipsFromPixels(120, 120), 1440);
    // This is not a round trip: 6345 twips at 144 dpi is 635 pixels, and 635 pixels back is 914472
    // / 144 = 6350 twips.
    EXPECT_EQ(TwipsFromPixels(635, 144), 6350);
}

TEST(WholeRowsTest, RoundsDownToFramePlusRows) {
    struct Case {
        int height;
        ListRows rows;
        int whole;
    } cases[] = {
        {940, kRows, 900}, {900, kRows, 900},       {899, kRows, 610},
        {319, kRows, 30},  {30, kRows, 30},         {29, kRows, 29},
        {0, kRows, 0},     {1230, {255, 30}, 1050}, {1230, {0, 30}, 1230},
    };
    // 899 holds the frame of 30 plus 869, which is two whole rows of 290, so 610. 29 cannot hold
    // the 30 of frame and stays as it is. Rows of 255 fit four times into 1200, giving 1050.
    for (const Case& c : cases) {
        EXPECT_EQ(WholeRowsHeight(c.height, c.rows), c.whole)
            << c.height << " in rows of " << c.rows.row << " framed " << c.rows.frame;
    }
}

TEST(ReaderLayoutTest, ExampleOfSevenThousandFiveHundredByThreeThousandNineHundred) {
    // Width 7500 - 150 = 7350. Then 3900 - 3 * 360 = 2820, and a third of that is 940, cut to 900
    // by whole rows. Out starts at 360 + 900 + 50 = 1310 and is 3900 - 1310 - 400 = 2190 high.
    ReaderLayout laid = LayoutReader({7500, 3900}, kReaderAsCreated, kRows);
    EXPECT_EQ(laid.threads, (Rect{0, 360, 7350, 900}));
    EXPECT_EQ(laid.out, (Rect{0, 1310, 7350, 2190}));
}

TEST(ReaderLayoutTest, EachRuleIsSkippedByItselfWhenNegative) {
    struct Case {
        const char* name;
        OuterSize outer;
        Rect threads;
        Rect out;
    } cases[] = {
        // H / 3 - 360 is 0.33: too low even for the list's frame.
        {"just above 1080 high", {7500, 1081}, {0, 360, 7350, 0}, {0, 410, 7350, 271}},
        // Below 1080 the list keeps its height; Out still follows it and
        // keeps its own height where H - top - 400 is negative.
        {"below 1080 high", {7500, 1079}, {0, 360, 7350, 1230}, {0, 1640, 7350, 1815}},
        {"one row", {7500, 2040}, {0, 360, 7350, 320}, {0, 730, 7350, 910}},
        {"below 150 wide", {149, 3900}, {0, 360, 7335, 900}, {0, 1310, 7335, 2190}},
        {"exactly 150 wide", {150, 3900}, {0, 360, 0, 900}, {0, 1310, 0, 2190}},
        {"nothing at all", {0, 0}, {0, 360, 7335, 1230}, {0, 1640, 7335, 1815}},
        // Minimised windows may report a caption-sized frame.
        {"minimised", {2400, 465}, {0, 360, 2250, 1230}, {0, 1640, 2250, 1815}},
        {"maximised", {28800, 16200}, {0, 360, 28650, 4960}, {0, 5370, 28650, 10430}},
    };
    for (const Case& c : cases) {
        // Maximised: 16200 - 1080 = 15120, a third is 5040, and 30 plus seventeen rows is 4960. At
        // 150 wide a width of 0 is applied, while 149 gives -1 and keeps 7335.
        ReaderLayout laid = LayoutReader(c.outer, kReaderAsCreated, kRows);
        EXPECT_EQ(laid.threads, c.threads) << c.name;
        EXPECT_EQ(laid.out, c.out) << c.name;
    }
}

TEST(ReaderLayoutTest, RestoringGivesTheLayoutBeforeMinimising) {
    ReaderLayout before = LayoutReader({7500, 3900}, kReaderAsCreated, kRows);
    // At 160 by 0 only the widths change, to 10. The height rules come out negative and keep 900
    // and 2190, so restoring recomputes the same layout.
    ReaderLayout minimised = LayoutReader({160, 0}, before, kRows);
    EXPECT_EQ(LayoutReader({7500, 3900}, minimised, kRows), before);
}

TEST(WriterLayoutTest, ExampleOfSevenThousandFiveHundredByTwoThousandOneHundred) {
    WriterLayout laid = LayoutWriter({7500, 2100}, kWriterAsCreated);
    EXPECT_EQ(laid.inp, (Rect{0, 0, 7350, 1200}));
    EXPECT_EQ(laid.reply, (Rect{0, 1300, 1455, 375}));
    EXPECT_EQ(laid.newThread, (Rect{1560, 1300, 1575, 375}));
}

TEST(WriterLayoutTest, EachRuleIsSkippedByItselfWhenNegative) {
    struct Case {
        const char* name;
        OuterSize outer;
        Rect inp;
        int buttonsTop;
    } cases[] = {
        {"below 900 high", {7500, 899}, {0, 0, 7350, 1215}, 1315},
        {"exactly 900 high", {7500, 900}, {0, 0, 7350, 0}, 100},
        {"below 150 wide", {149, 2100}, {0, 0, 7335, 1200}, 1300},
        {"nothing at all", {0, 0}, {0, 0, 7335, 1215}, 1315},
        {"minimised", {2400, 465}, {0, 0, 2250, 1215}, 1315},
    };
    for (const Case& c : cases) {
        // At 900 high Inp gets a height of 0 and the buttons a top of 100. At 899 the result is
        // -1, so Inp keeps 1215 and the buttons follow it to 1315.
        WriterLayout laid = LayoutWriter(c.outer, kWriterAsCreated);
        EXPECT_EQ(laid.inp, c.inp) << c.name;
        EXPECT_EQ(laid.reply, (Rect{0, c.buttonsTop, 1455, 375})) << c.name;
        EXPECT_EQ(laid.newThread, (Rect{1560, c.buttonsTop, 1575, 375})) << c.name;
    }
}

TEST(WriterLayoutTest, RestoringGivesTheLayoutBeforeMinimising) {
    WriterLayout before = LayoutWriter({7500, 2100}, kWriterAsCreated);
    WriterLayout minimised = LayoutWriter({160, 0}, before);
    EXPECT_EQ(LayoutWriter({7500, 2100}, minimised), before);
}

}  // namespace
}  // namespace forumwright

namespace forumwright {
namespace {

TEST(InsideAreaTest, KeepsWhatFitsAndMovesTheRestTheShortestWayIn) {
    // The Writer at scale 2 on 1280x1024: logical 640x512, a place of
    // 246,423 and an outer size of 493x140 with openbox's frame.
    const Rect screen{0, 0, 640, 512};
    struct Case {
        const char* name;
        Rect outer;
        Rect available;
        Rect inside;
    } cases[] = {
        {"fits", {246, 300, 300, 140}, screen, {246, 300, 300, 140}},
        {"fits exactly", {0, 0, 640, 512}, screen, {0, 0, 640, 512}},
        {"past the bottom", {246, 423, 493, 140}, screen, {147, 372, 493, 140}},
        {"past the right edge only", {400, 10, 300, 100}, screen, {340, 10, 300, 100}},
        {"above and left of the area", {-20, -5, 100, 100}, screen, {0, 0, 100, 100}},
        {"an area that starts lower", {50, 0, 100, 100}, {0, 30, 640, 482}, {50, 30, 100, 100}},
        {"higher than the area", {10, 100, 100, 600}, screen, {10, 0, 100, 600}},
        {"wider than the area", {10, 100, 700, 100}, screen, {0, 100, 700, 100}},
        {"larger both ways", {10, 10, 700, 600}, {5, 6, 640, 512}, {5, 6, 700, 600}},
    };
    // Past the bottom: x is held to at most 640 - 493 = 147 and y to 512 - 140 = 372. A window
    // larger than the area starts at the area's own corner, 5,6.
    for (const Case& c : cases) {
        EXPECT_EQ(InsideArea(c.outer, c.available), c.inside) << c.name;
    }
}

}  // namespace
}  // namespace forumwright
