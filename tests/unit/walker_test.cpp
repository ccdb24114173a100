// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "picture.h"
#include "walker.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

TEST(Bed, SizeAndUnusedBytes)
{
    EXPECT_EQ(bed_buf.width, 31u);
    EXPECT_EQ(bed_buf.height, 22u);
    // The picture takes 31 * 22 = 682 bytes; whatever the array holds beyond them must be zero.
    for (std::size_t i = 31 * 22; i < sizeof bed_buf.pixel_data; i++)
        EXPECT_EQ(bed_buf.pixel_data[i], 0) << "byte " << i;
}

TEST(Bed, DrawnIntoTheTopRightCornerLeavingColumn119Clear)
{
    screen_t s{};
    draw_bed(s);
    EXPECT_EQ(pixels_set(s), 263);
    // Columns 88 to 118 are the picture's 31 and rows 0 to 21 its 22, so a shift by one pixel to
    // the left, right or down breaks a bound here or one of the corner checks below.
    for (Point p : set_pixels(s)) {
        EXPECT_GE(p.x, 88);
        EXPECT_LE(p.x, 118);
        EXPECT_LE(p.y, 21);
    }
    EXPECT_TRUE(pixel_at(s, 118, 0)) << "the picture's top-right pixel";
    EXPECT_TRUE(pixel_at(s, 88, 21)) << "its bottom-left pixel";
}

// With no argument the delay is 1000. Otherwise the leading integer of the first argument counts:
// blanks and a plus sign are accepted, trailing text is ignored, text without a number gives 0,
// and the result is held between 0 and INT_MAX.
TEST(StepDelay, FromTheCommandLine)
{
    struct Case {
        std::vector<const char *> args;
        int delay;
    };
    const Case cases[] = {
        {{"homeward"}, 1000},
        {{"homeward", "0"}, 0},
        {{"homeward", "250"}, 250},
        {{"homeward", "  +42"}, 42},
        {{"homeward", "17ms"}, 17},
        {{"homeward", "abc"}, 0},
        {{"homeward", ""}, 0},
        {{"homeward", "-5"}, 0},
        {{"homeward", "-99999999999999999999"}, 0},
        {{"homeward", "2147483647"}, INT_MAX},
        {{"homeward", "2147483648"}, INT_MAX},
        {{"homeward", "99999999999999999999"}, INT_MAX},
        {{"homeward", "7", "8", "9"}, 7},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        // As in main, a null pointer ends the array and is not part of the count passed.
        argv.push_back(nullptr);
        EXPECT_EQ(step_delay(static_cast<int>(c.args.size()), argv.data()), c.delay)
            << (c.args.size() > 1 ? c.args[1] : "(none)");
    }
}

// Each byte is reduced modulo the size of its range, 119 columns or 63 rows, so multiples such as
// 238 and 252 give 0, and 255 gives column 17 and row 3.
TEST(Walker, StartsOnColumns0To118AndRows0To62)
{
    lcd_pixel p;
    for (int b : {0, 119, 238}) {
        walker_start(&p, static_cast<unsigned char>(b), 0);
        EXPECT_EQ(p.x, 0) << b;
    }
    for (int b : {0, 63, 126, 189, 252}) {
        walker_start(&p, 0, static_cast<unsigned char>(b));
        EXPECT_EQ(p.y, 0) << b;
    }
    walker_start(&p, 118, 62);
    EXPECT_EQ(p.x, 118);
    EXPECT_EQ(p.y, 62);
    EXPECT_EQ(p.v, 2);
    walker_start(&p, 255, 255);
    EXPECT_EQ(p.x, 255 % 119);
    EXPECT_EQ(p.y, 255 % 63);
}

TEST(Walker, HomeIsTheBedWidenedByColumn119AndRow22)
{
    // The home region as a picture of columns 86 to 119, rows 0 to 24.
    std::string region;
    for (int y = 0; y <= 24; y++) {
        // Each line is 34 characters: two dots for columns 86 and 87, then 32 marks for columns 88
        // to 119.
        for (int x = 86; x <= 119; x++) {
            lcd_pixel p{static_cast<unsigned char>(x), static_cast<unsigned char>(y), 2};
            region += walker_home(&p) ? '#' : '.';
        }
        region += '\n';
    }
    std::string expected;
    for (int y = 0; y <= 24; y++)
        expected += y <= 22 ? "..################################\n" : "..................................\n";
    EXPECT_EQ(region, expected);
    lcd_pixel far{0, 0, 2};
    EXPECT_FALSE(walker_home(&far));
}

// Home is tested before the step, so a step that arrives there still returns true and it is the
// next pass that returns false, leaving the position alone.
TEST(Walker, APassStepsUntilHomeThenEndsTheWalkWithoutAStep)
{
    // Byte 4 moves one column right and byte 1 one row up. 0xF8 | 7 has its five high bits set as
    // well and still moves just one pixel right and down, from (50, 30) to (51, 31).
    struct Case {
        int x, y;
        unsigned char byte;
        bool goes_on;
        int to_x, to_y;
    } cases[] = {
        {87, 10, 4, true, 88, 10},     // the step into the home region is taken
        {88, 10, 3, false, 88, 10},    // at home: no step, the walk ends
        {118, 23, 1, true, 118, 22},   // row 22 is reached by this step
        {119, 22, 6, false, 119, 22},  // column 119, row 22 is home
        {50, 30, 0xF8 | 7, true, 51, 31},
    };
    for (const Case &c : cases) {
        lcd_pixel p{static_cast<unsigned char>(c.x), static_cast<unsigned char>(c.y), 2};
        EXPECT_EQ(walker_pass(&p, c.byte), c.goes_on) << c.x << "," << c.y;
        EXPECT_EQ(p.x, c.to_x) << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.to_y) << c.x << "," << c.y;
    }
}

}  // namespace
