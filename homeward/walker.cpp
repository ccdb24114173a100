// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "walker.h"

#include <limits.h>
#include <stdlib.h>

// One row of the picture a line, as clang-format would not keep it.
// clang-format off
const bed_picture bed_buf = {
    31,
    22,
    {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
        1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1,
        1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1,
    },
};
// clang-format on

void draw_bed(unsigned char *screen)
{
    const int width = static_cast<int>(bed_buf.width);
    const int height = static_cast<int>(bed_buf.height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (bed_buf.pixel_data[y * width + x])
                putpixel(x - width + 119, y, PIXEL_SET, screen);
}

int step_delay(int argc, char **argv)
{
    if (argc <= 1)
        return 1000;
    // A negative delay would reach usleep as a huge unsigned value and stall
    // every step for more than an hour.
    const long delay = strtol(argv[1], nullptr, 10);
    if (delay < 0)
        return 0;
    if (delay > INT_MAX)
        return INT_MAX;
    return static_cast<int>(delay);
}

void walker_start(lcd_pixel *walker, unsigned char column_byte, unsigned char row_byte)
{
    walker->x = static_cast<unsigned char>(column_byte % 119);
    walker->y = static_cast<unsigned char>(row_byte % 63);
    walker->v = PIXEL_TOGGLE;
}

// Both comparisons are unsigned, as the picture's size is.
bool walker_home(const lcd_pixel *walker)
{
    return walker->x >= 119u - bed_buf.width && walker->y <= bed_buf.height;
}

namespace {

// The eight neighbours in reading order: the row above from left to
// right, then left and right, then the row below from left to right.
struct direction {
    int dx, dy;
};

const direction directions[8] = {
    {-1, -1}, {0, -1}, {1, -1},  // up-left, up, up-right
    {-1, 0},  {1, 0},            // left, right
    {-1, 1},  {0, 1},  {1, 1},   // down-left, down, down-right
};

bool blocked(int position, int change, int last)
{
    return (change < 0 && position == 0) || (change > 0 && position == last);
}

}  // namespace

void walker_step(lcd_pixel *walker, unsigned char byte)
{
    const direction d = directions[byte & 7];
    if (blocked(walker->x, d.dx, PANEL_WIDTH - 1) || blocked(walker->y, d.dy, PANEL_HEIGHT - 1))
        return;
    walker->x = static_cast<unsigned char>(walker->x + d.dx);
    walker->y = static_cast<unsigned char>(walker->y + d.dy);
}

bool walker_pass(lcd_pixel *walker, unsigned char byte)
{
    if (walker_home(walker))
        return false;
    walker_step(walker, byte);
    return true;
}
