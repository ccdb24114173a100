// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "picture.h"

// Reads a frame whose bytes each hold eight rows of one column, top row in the lowest bit: row 10
// of column 3 is bit 2 of byte PANEL_WIDTH + 3. pixel_at checks no bounds, so callers must keep to
// the panel.
bool pixel_at(const std::uint8_t *frame, int x, int y)
{
    return (frame[(y / 8) * PANEL_WIDTH + x] >> (y % 8)) & 1;
}

std::string picture(const std::uint8_t *frame, int x0, int y0, int x1, int y1)
{
    std::string out;
    for (int y = y0; y <= y1; y++) {
        for (int x = x0; x <= x1; x++)
            out += pixel_at(frame, x, y) ? '#' : '.';
        out += '\n';
    }
    return out;
}

std::string picture(const std::uint8_t *frame) { return picture(frame, 0, 0, PANEL_WIDTH - 1, PANEL_HEIGHT - 1); }

int pixels_set(const std::uint8_t *frame)
{
    int n = 0;
    for (int i = 0; i < PANEL_FRAME_BYTES; i++)
        n += __builtin_popcount(frame[i]);
    return n;
}

std::vector<Point> set_pixels(const std::uint8_t *frame)
{
    std::vector<Point> points;
    // Goes row by row, the order in which tests list the points they compare with.
    for (int y = 0; y < PANEL_HEIGHT; y++)
        for (int x = 0; x < PANEL_WIDTH; x++)
            if (pixel_at(frame, x, y))
                points.push_back({x, y});
    return points;
}
