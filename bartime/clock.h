// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The bar clock: an hour and a minute as four seven-segment digits.
#ifndef BARTIME_CLOCK_H
#define BARTIME_CLOCK_H

#include <time.h>

// Sets the bars of the small hour digits (no leading zero) and the large
// minute digits (always two) for h:m into a frame that has just been
// cleared. Digits outside 0 to 9 draw nothing.
void myclock(int h, int m, unsigned char *s);

// One pass of the clock: the frame for local time `seconds`. Returns
// false, and leaves the frame alone, when the time cannot be broken down.
bool compose_clock(time_t seconds, unsigned char *s);

#endif
