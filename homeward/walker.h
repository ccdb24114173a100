// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// homeward's walker: the bed picture, the step that one random byte makes,
// and the test for having reached home.
#ifndef HOMEWARD_WALKER_H
#define HOMEWARD_WALKER_H

#include "panel.h"

#include <stdint.h>

// A picture of one byte per pixel, row by row from the top-left; 1 is a set
// pixel. Only width * height bytes of pixel_data hold the picture.
struct bed_picture {
    uint32_t width;
    uint32_t height;
    unsigned char pixel_data[736];
};

// The bed, 31 x 22, drawn in the top-right corner of the panel.
extern const bed_picture bed_buf;

// Sets the bed's pixels into a frame: its right edge on column 118, its
// top row on row 0.
void draw_bed(unsigned char *screen);

// The step delay in microseconds from the command line: 1000 without an
// argument; otherwise argv[1] as a decimal integer, no digits giving 0, a
// negative value 0, and a value beyond int the largest int.
int step_delay(int argc, char **argv);

// The start: a column from 0 to 118 and a row from 0 to 62.
void walker_start(lcd_pixel *walker, unsigned char column_byte, unsigned char row_byte);

// True once the walker stands in the home region: the bed's rectangle,
// widened by one column to its right and one row below it.
bool walker_home(const lcd_pixel *walker);

// One step in the direction of the byte's low three bits; a step that would
// leave the panel on either axis is not taken at all.
void walker_step(lcd_pixel *walker, unsigned char byte);

// One pass of the walk for a byte read: false, and no step, when the walker
// already stands at home (the walk ends); otherwise the step, and true: the
// caller shows the walker and pauses. The test comes before the step, so the
// step into the home region is still shown and the next byte ends the walk.
bool walker_pass(lcd_pixel *walker, unsigned char byte);

#endif
