// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// bartime: the local time as a 24-hour clock of solid seven-segment bars,
// redrawn every 10 seconds until the process is killed.
#include "clock.h"
#include "panel.h"

#include <sys/timeb.h>
#include <unistd.h>

// ftime is deprecated in glibc but is the call this program has always
// made; the warning is silenced here and nowhere else.
static time_t seconds_now()
{
    struct timeb tb;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ftime(&tb);
#pragma GCC diagnostic pop
    return tb.time;
}

int main(int, char **)
{
    screen_t screen;
    init();
    for (;;) {
        // A time that cannot be broken down writes no frame; the panel
        // keeps the last one and the next pass tries again.
        if (compose_clock(seconds_now(), screen))
            draw_screen(screen);
        sleep(10);
    }
}
