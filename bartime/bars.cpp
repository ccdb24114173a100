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

// The part of a bar that lies on the panel. The clock keeps its bars on the
// panel anyway; clamped here, before the loops, no pixel of them needs a
// bounds test of its own. An offset that puts the bar wholly off the panel
// is turned away before it is added, so that no sum can overflow.
bool on_panel(const bar_rect &bar, int offset, bar_rect *part)
{
    if (offset <= -PANEL_WIDTH || offset >= PANEL_WIDTH)
        return false;
    part->x0 = bar.x0 + offset < 0 ? 0 : bar.x0 + offset;
    part->x1 = bar.x1 + offset >= PANEL_WIDTH ? PANEL_WIDTH - 1 : bar.x1 + offset;
    part->y0 = bar.y0 < 0 ? 0 : bar.y0;
    part->y1 = bar.y1 >= PANEL_HEIGHT ? PANEL_HEIGHT - 1 : bar.y1;
    return part->x0 <= part->x1 && part->y0 <= part->y1;
}

// Row by row, and along each row column by column: the pixels of one row
// of a page are neighbouring bytes with one mask, which the compiler then
// sets many at a time.
void paint_bar(const bar_rect *bars, int offset, int balken, unsigned char *s)
{
    if (balken < 1 || balken > 7)
        return;
    bar_rect part;
    if (!on_panel(bars[balken], offset, &part))
        return;
    for (int y = part.y0; y <= part.y1; y++)
        for (int x = part.x0; x <= part.x1; x++)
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

// Row by row, as the bars are painted: a row of a page is 120 neighbouring
// bytes under one mask.
void clear_clock(unsigned char *s)
{
    for (int y = 0; y < PANEL_HEIGHT; y++)
        for (int x = 0; x < PANEL_WIDTH; x++)
            putpixel(x, y, PIXEL_CLEAR, s);
}
