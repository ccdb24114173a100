// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// bartime: the local time as a 24-hour clock of solid seven-segment bars,
// redrawn every 10 seconds until the process is killed.
#include "clock.h"
#include "panel.h"

#include <time.h>
#include <unistd.h>

int main(int, char **)
{
    screen_t screen;
    init();
    for (;;) {
        // clock_gettime has a 64-bit form wherever time_t is 64 bits, so
        // the clock stays right past 2038 on 32-bit boxes. A time that
        // cannot be read or broken down writes no frame; the panel keeps
        // the last one and the next pass tries again.
        if (clock_pass(clock_gettime, screen))
            draw_screen(screen);
        sleep(10);
    }
}
