// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "clock.h"

#include "bars.h"

namespace {

// The bars of each digit, zero-terminated; the same for both sizes.
const unsigned char digit_bars[10][8] = {
    {1, 2, 3, 4, 5, 6, 0},     // 0: all but the middle
    {1, 2, 0},                 // 1: the two right bars
    {1, 3, 4, 6, 7, 0},        // 2
    {1, 2, 3, 6, 7, 0},        // 3
    {1, 2, 5, 7, 0},           // 4
    {2, 3, 5, 6, 7, 0},        // 5
    {2, 3, 4, 5, 6, 7, 0},     // 6: all but the upper right
    {1, 2, 6, 0},              // 7
    {1, 2, 3, 4, 5, 6, 7, 0},  // 8: all seven
    {1, 2, 3, 5, 6, 7, 0},     // 9: all but the lower left
};

void draw_digit(void (*painter)(int, int, unsigned char *), int pos, int digit, unsigned char *s)
{
    if (digit < 0 || digit > 9)
        return;
    for (const unsigned char *bar = digit_bars[digit]; *bar; bar++)
        painter(pos, *bar, s);
}

}  // namespace

void myclock(int h, int m, unsigned char *s)
{
    draw_digit(balken_h, 1, h % 10, s);
    if (h >= 20)
        draw_digit(balken_h, 0, 2, s);
    else if (h >= 10)
        draw_digit(balken_h, 0, 1, s);
    draw_digit(balken_min, 1, m % 10, s);
    draw_digit(balken_min, 0, m / 10, s);
}

bool compose_clock(time_t seconds, unsigned char *s)
{
    // One thread: localtime's shared result is safe here, and unlike
    // localtime_r it looks at the zone setting again at every call.
    // cppcheck-suppress localtimeCalled
    const struct tm *t = localtime(&seconds);
    if (!t)
        return false;
    clear_clock(s);
    myclock(t->tm_hour, t->tm_min, s);
    return true;
}

bool clock_pass(clock_reader read, unsigned char *s)
{
    struct timespec now;
    if (read(CLOCK_REALTIME, &now) != 0)
        return false;
    return compose_clock(now.tv_sec, s);
}
