// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "bars.h"

#include "panel.h"

namespace {

// A bar's columns and rows, inclusive, before the digit's offset is added.
struct bar_rect {
    int x0, x1, y0, y1;
};

// Indexed by bar number; entry 0 is unused. No two bars share a pixel, so
// the order in which a digit's bars are painted never matters.
// One bar a line, as clang-format would not keep them.
// clang-format off
const bar_rect small_bars[8] = {
    {0, -1, 0, -1},
    {13, 16, 5, 12},  // 1 upper right
    {13, 16, 15, 22}, // 2 lower right
    {5, 12, 23, 26},  // 3 bottom
    {1, 4, 15, 22},   // 4 lower left
    {1, 4, 5, 12},    // 5 upper left
    {5, 12, 1, 4},    // 6 top
    {6, 11, 12, 15},  // 7 middle, one column short at each end
};

const bar_rect large_bars[8] = {
    {0, -1, 0, -1},
    {71, 78, 9, 31},  // 1 upper right
    {71, 78, 33, 55}, // 2 lower right
    {48, 70, 56, 63}, // 3 bottom
    {40, 47, 33, 55}, // 4 lower left
    {40, 47, 9, 31},  // 5 upper left
    {48, 70, 1, 8},   // 6 top
    {49, 69, 29, 36}, // 7 middle, one column short at each end
};
// clang-format on

const int small_ones_offset = 20;
const int large_ones_offset = 41;

void paint_bar(const bar_rect *bars, int offset, int balken, unsigned char *s)
{
    if (balken < 1 || balken > 7)
        return;
    const bar_rect &b = bars[balken];
    for (int x = b.x0 + offset; x <= b.x1 + offset; x++)
        for (int y = b.y0; y <= b.y1; y++)
            putpixel(x, y, PIXEL_SET, s);
}

int offset_of(int pos, int ones_offset) { return pos == 1 ? ones_offset : pos; }

}  // namespace

void balken_h(int pos, int balken, unsigned char *s)
{
    paint_bar(small_bars, offset_of(pos, small_ones_offset), balken, s);
}

void balken_min(int pos, int balken, unsigned char *s)
{
    paint_bar(large_bars, offset_of(pos, large_ones_offset), balken, s);
}

void clear_clock(unsigned char *s)
{
    for (int x = 0; x < PANEL_WIDTH; x++)
        for (int y = 0; y < PANEL_HEIGHT; y++)
            putpixel(x, y, PIXEL_CLEAR, s);
}
