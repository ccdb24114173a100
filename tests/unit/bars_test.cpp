// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "bars.h"
#include "guarded_frame.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

using Painter = void (*)(int, int, unsigned char *);

struct Rect {
    int x0, x1, y0, y1;
    int size() const { return (x1 - x0 + 1) * (y1 - y0 + 1); }
    // Its pixels row by row, as set_pixels lists a frame's.
    std::vector<Point> pixels() const
    {
        std::vector<Point> points;
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++)
                points.push_back({x, y});
        return points;
    }
};

struct BarCase {
    const char *name;
    Painter paint;
    int pos, balken;
    Rect rect;  // panel columns and rows, inclusive
};

// Every bar at both places of the clock, as panel rectangles.
const BarCase bar_cases[] = {
    {"small_tens_1", balken_h, 0, 1, {13, 16, 5, 12}},      {"small_tens_2", balken_h, 0, 2, {13, 16, 15, 22}},
    {"small_tens_3", balken_h, 0, 3, {5, 12, 23, 26}},      {"small_tens_4", balken_h, 0, 4, {1, 4, 15, 22}},
    {"small_tens_5", balken_h, 0, 5, {1, 4, 5, 12}},        {"small_tens_6", balken_h, 0, 6, {5, 12, 1, 4}},
    {"small_tens_7", balken_h, 0, 7, {6, 11, 12, 15}},      {"small_ones_1", balken_h, 1, 1, {33, 36, 5, 12}},
    {"small_ones_2", balken_h, 1, 2, {33, 36, 15, 22}},     {"small_ones_3", balken_h, 1, 3, {25, 32, 23, 26}},
    {"small_ones_4", balken_h, 1, 4, {21, 24, 15, 22}},     {"small_ones_5", balken_h, 1, 5, {21, 24, 5, 12}},
    {"small_ones_6", balken_h, 1, 6, {25, 32, 1, 4}},       {"small_ones_7", balken_h, 1, 7, {26, 31, 12, 15}},
    {"large_tens_1", balken_min, 0, 1, {71, 78, 9, 31}},    {"large_tens_2", balken_min, 0, 2, {71, 78, 33, 55}},
    {"large_tens_3", balken_min, 0, 3, {48, 70, 56, 63}},   {"large_tens_4", balken_min, 0, 4, {40, 47, 33, 55}},
    {"large_tens_5", balken_min, 0, 5, {40, 47, 9, 31}},    {"large_tens_6", balken_min, 0, 6, {48, 70, 1, 8}},
    {"large_tens_7", balken_min, 0, 7, {49, 69, 29, 36}},   {"large_ones_1", balken_min, 1, 1, {112, 119, 9, 31}},
    {"large_ones_2", balken_min, 1, 2, {112, 119, 33, 55}}, {"large_ones_3", balken_min, 1, 3, {89, 111, 56, 63}},
    {"large_ones_4", balken_min, 1, 4, {81, 88, 33, 55}},   {"large_ones_5", balken_min, 1, 5, {81, 88, 9, 31}},
    {"large_ones_6", balken_min, 1, 6, {89, 111, 1, 8}},    {"large_ones_7", balken_min, 1, 7, {90, 110, 29, 36}},
};

class Bar : public testing::TestWithParam<BarCase> {};

TEST_P(Bar, SetsExactlyItsRectangle)
{
    const BarCase &c = GetParam();
    GuardedFrame f;
    c.paint(c.pos, c.balken, f.frame);
    for (int y = 0; y < PANEL_HEIGHT; y++)
        for (int x = 0; x < PANEL_WIDTH; x++) {
            const bool inside = x >= c.rect.x0 && x <= c.rect.x1 && y >= c.rect.y0 && y <= c.rect.y1;
            ASSERT_EQ(pixel_at(f.frame, x, y), inside) << "pixel " << x << "," << y << "\n" << picture(f.frame);
        }
    EXPECT_EQ(pixels_set(f.frame), c.rect.size());
    EXPECT_TRUE(f.guards_intact());
}

TEST_P(Bar, OnlySetsAndPaintingTwiceIsPaintingOnce)
{
    const BarCase &c = GetParam();
    GuardedFrame once(0x81), twice(0x81);
    c.paint(c.pos, c.balken, once.frame);
    c.paint(c.pos, c.balken, twice.frame);
    c.paint(c.pos, c.balken, twice.frame);
    EXPECT_EQ(std::memcmp(once.frame, twice.frame, sizeof once.frame), 0);
    for (int i = 0; i < PANEL_FRAME_BYTES; i++)
        ASSERT_EQ(once.frame[i] & 0x81, 0x81) << "byte " << i << " lost a pixel it had";
}

INSTANTIATE_TEST_SUITE_P(AtBothPlaces, Bar, testing::ValuesIn(bar_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// Any pos but 1 is itself the offset: each bar is its tens place's
// rectangle moved right by pos columns, at every offset that keeps a digit
// on the panel (-1 to 103 small, -40 to 41 large), its first and last
// columns included; pos 1 alone stands for the ones place. The clock keeps
// its bars on the panel; of a bar that a caller moves past its edge, the
// part on the panel is drawn, and nothing outside the frame is touched,
// however far the offset.
TEST(Bars, EveryOtherPosIsTheOffsetItself)
{
    std::vector<int> positions = {INT_MIN, -1000, 1000, INT_MAX};
    for (int pos = -120; pos <= 130; pos++)
        positions.push_back(pos);
    for (const BarCase &tens : bar_cases) {
        if (tens.pos != 0)
            continue;
        for (int pos : positions) {
            if (pos == 1)
                continue;
            const long long x0 = std::max(0LL, tens.rect.x0 + static_cast<long long>(pos));
            const long long x1 = std::min(PANEL_WIDTH - 1LL, tens.rect.x1 + static_cast<long long>(pos));
            const Rect on_panel{static_cast<int>(x0), static_cast<int>(x1), tens.rect.y0, tens.rect.y1};
            GuardedFrame f;
            tens.paint(pos, tens.balken, f.frame);
            ASSERT_EQ(set_pixels(f.frame), x0 <= x1 ? on_panel.pixels() : std::vector<Point>{})
                << tens.name << " at pos " << pos << "\n"
                << picture(f.frame);
            ASSERT_TRUE(f.guards_intact()) << tens.name << " at pos " << pos;
        }
    }
}

TEST(Bars, NumbersOutsideOneToSevenDrawNothing)
{
    for (int balken : {0, 8, 9, -1, -7, 1000, -2147483647 - 1}) {
        GuardedFrame f;
        balken_h(1, balken, f.frame);
        balken_min(0, balken, f.frame);
        EXPECT_EQ(f.bytes_not(0), 0) << "bar " << balken;
        EXPECT_TRUE(f.guards_intact());
    }
}

TEST(Bars, AllSevenShareNoPixel)
{
    for (int pos : {0, 1}) {
        screen_t small{}, large{};
        for (int balken = 1; balken <= 7; balken++) {
            balken_h(pos, balken, small);
            balken_min(pos, balken, large);
        }
        EXPECT_EQ(pixels_set(small), 216) << "pos " << pos;
        EXPECT_EQ(pixels_set(large), 1272) << "pos " << pos;
    }
}

TEST(ClearClock, LeavesNineHundredAndSixtyZeroBytesAndNothingElseTouched)
{
    GuardedFrame f(0xFF);
    clear_clock(f.frame);
    EXPECT_EQ(f.bytes_not(0), 0);
    EXPECT_TRUE(f.guards_intact());
}

}  // namespace
