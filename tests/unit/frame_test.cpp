// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "guarded_frame.h"
#include "panel.h"
#include "picture.h"

#include <gtest/gtest.h>

namespace {

// One pixel and where it lives in the frame: byte is y / 8 * 120 + x and mask is 1 << (y % 8).
// Pixel (5, 9) is in page 1, so its byte is 120 + 5 = 125 and its mask 0x02.
struct Layout {
    int x, y, byte;
    unsigned char mask;
};

class FrameLayout : public testing::TestWithParam<Layout> {};

TEST_P(FrameLayout, SetTouchesOnlyItsBit)
{
    const Layout l = GetParam();
    GuardedFrame f;
    putpixel(l.x, l.y, PIXEL_SET, f.frame);
    EXPECT_EQ(f.frame[l.byte], l.mask);
    // Together with the check above, a count of one means the expected byte is the only one that
    // changed.
    EXPECT_EQ(f.bytes_not(0), 1);
    EXPECT_TRUE(pixel_at(f.frame, l.x, l.y));
    EXPECT_TRUE(f.guards_intact());
}

TEST_P(FrameLayout, ClearTouchesOnlyItsBit)
{
    const Layout l = GetParam();
    // A cleared bit only shows against a frame of ones.
    GuardedFrame f(0xFF);
    putpixel(l.x, l.y, PIXEL_CLEAR, f.frame);
    EXPECT_EQ(f.frame[l.byte], static_cast<unsigned char>(~l.mask));
    EXPECT_EQ(f.bytes_not(0xFF), 1);
    EXPECT_TRUE(f.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(Corners, FrameLayout,
                         testing::Values(Layout{0, 0, 0, 0x01}, Layout{119, 0, 119, 0x01}, Layout{5, 9, 125, 0x02},
                                         Layout{60, 32, 540, 0x01}, Layout{0, 63, 840, 0x80},
                                         Layout{119, 63, 959, 0x80}));

TEST(Putpixel, EightRowsOfAPageFillOneByte)
{
    for (int page = 0; page < 8; page++) {
        screen_t s{};
        for (int row = 0; row < 8; row++)
            putpixel(37, page * 8 + row, PIXEL_SET, s);
        EXPECT_EQ(s[page * 120 + 37], 0xFF) << "page " << page;
        // Eight pixels in total, all accounted for by the full byte, so no other byte was written.
        EXPECT_EQ(pixels_set(s), 8);
    }
}

TEST(Putpixel, SetAndClearAreIdempotentAndToggleIsItsOwnInverse)
{
    screen_t s{};
    // 0x5A is 0101 1010, so bit 1, the pixel's own, starts out set; clearing it gives 0x58.
    s[125] = 0x5A;  // neighbours of (5, 9) in its byte
    putpixel(5, 9, PIXEL_SET, s);
    putpixel(5, 9, PIXEL_SET, s);
    EXPECT_EQ(s[125], 0x5A | 0x02);
    putpixel(5, 9, PIXEL_CLEAR, s);
    putpixel(5, 9, PIXEL_CLEAR, s);
    EXPECT_EQ(s[125], 0x58);
    putpixel(5, 9, PIXEL_TOGGLE, s);
    EXPECT_EQ(s[125], 0x5A);
    putpixel(5, 9, PIXEL_TOGGLE, s);
    EXPECT_EQ(s[125], 0x58);
}

TEST(Putpixel, OtherCodesChangeNothing)
{
    for (int code : {3, 4, 127, -1, -128, static_cast<int>('1')}) {
        // In 0x3C the bit of row 9 is clear and that of row 10 is set, so a stray set shows on the
        // first, a stray clear on the second and a toggle on both.
        GuardedFrame f(0x3C);
        putpixel(5, 9, static_cast<char>(code), f.frame);
        putpixel(5, 10, static_cast<char>(code), f.frame);
        EXPECT_EQ(f.bytes_not(0x3C), 0) << "code " << code;
    }
}

TEST(Putpixel, PointsOffThePanelChangeNothing)
{
    // Column 120 of row 0 would compute to byte 120, which belongs to pixel (0, 8), and row 64 to
    // byte 960, one past the end; hence both the content and the guards are checked.
    const Point off[] = {{-1, 0},  {0, -1},   {120, 0},  {0, 64},      {120, 63},       {119, 64},
                         {-1, -1}, {1000, 5}, {5, 1000}, {-100000, 3}, {3, 2147483647}, {-2147483647 - 1, 0}};
    for (Point p : off) {
        for (int code : {PIXEL_CLEAR, PIXEL_SET, PIXEL_TOGGLE}) {
            GuardedFrame f(0x0F);
            putpixel(p.x, p.y, static_cast<char>(code), f.frame);
            EXPECT_EQ(f.bytes_not(0x0F), 0) << p.x << "," << p.y << " code " << code;
            EXPECT_TRUE(f.guards_intact()) << p.x << "," << p.y;
        }
    }
}

}  // namespace
