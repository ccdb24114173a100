// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The bar clock's painters: one solid bar of a seven-segment digit, small
// (the hours) or large (the minutes), drawn into a frame.
//
// Bars are numbered clockwise from the upper right, the middle one last:
//
//        6
//      5   1
//        7
//      4   2
//        3
#ifndef BARTIME_BARS_H
#define BARTIME_BARS_H

// pos 1 is the ones place (offset 20 small, 41 large); any other pos is
// itself the offset in columns, 0 for the tens place.
void balken_h(int pos, int balken, unsigned char *s);
void balken_min(int pos, int balken, unsigned char *s);

// Clears every pixel of the frame.
void clear_clock(unsigned char *s);

#endif
