// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "panel.h"

// Pixel (x, y) is bit y % 8 of byte (y / 8) * 120 + x: a page is eight rows
// high and holds one byte per column, its top row in the least significant bit.
void putpixel(int x, int y, char col, unsigned char *s)
{
    if (x < 0 || x >= PANEL_WIDTH || y < 0 || y >= PANEL_HEIGHT)
        return;
    unsigned char *byte = &s[(y >> 3) * PANEL_WIDTH + x];
    const unsigned char mask = static_cast<unsigned char>(1u << (y & 7));
    switch (col) {
    case PIXEL_CLEAR:
        *byte = static_cast<unsigned char>(*byte & ~mask);
        break;
    case PIXEL_SET:
        *byte = static_cast<unsigned char>(*byte | mask);
        break;
    case PIXEL_TOGGLE:
        *byte = static_cast<unsigned char>(*byte ^ mask);
        break;
    default:
        break;
    }
}
