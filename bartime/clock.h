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

// The frame for local time `seconds`. Returns false, and leaves the frame
// alone, when the time cannot be broken down.
bool compose_clock(time_t seconds, unsigned char *s);

// What reads the time: clock_gettime, or a stand-in with its form that
// reports an instant this machine's clock does not show.
using clock_reader = int (*)(clockid_t, struct timespec *);

// One pass of the clock: reads CLOCK_REALTIME with `read` and composes the
// frame for that local time. Returns false, and leaves the frame alone,
// when the time cannot be read or cannot be broken down.
bool clock_pass(clock_reader read, unsigned char *s);

#endif
