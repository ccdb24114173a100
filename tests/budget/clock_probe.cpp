// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// bartime's pass, the clear and the clock's bars, run many times over for
// callgrind (or, on a target, qemu-user) to count its instructions:
//   clock_probe PASSES [STEP]
// Pass i shows minute i * STEP of the day (STEP 1 by default). It calls
// nothing but clear_clock and myclock, as bartime does: a call of putpixel
// from here would keep a compiler that builds for size from inlining it
// into the painters. It prints what the passes drew, which the lower
// bounds are figured from.
#include "bars.h"
#include "clock.h"
#include "panel.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const long passes = argc > 1 ? std::atol(argv[1]) : 0;
    const long step = argc > 2 ? std::atol(argv[2]) : 1;
    if (argc < 2 || argc > 3 || passes <= 0 || step <= 0) {
        std::fprintf(stderr, "usage: clock_probe PASSES [STEP]\n");
        return 2;
    }
    screen_t frame;
    long bytes = 0, pixels = 0;
    for (long i = 0; i < passes; i++) {
        const int minute = static_cast<int>(i * step % (24 * 60));
        clear_clock(frame);
        myclock(minute / 60, minute % 60, frame);
        for (unsigned char byte : frame) {
            bytes += byte != 0;
            pixels += __builtin_popcount(byte);
        }
    }
    std::printf("passes %ld bar_pixels_per_pass %.1f bytes_with_bars_per_pass %.1f\n", passes,
                static_cast<double>(pixels) / static_cast<double>(passes),
                static_cast<double>(bytes) / static_cast<double>(passes));
    return 0;
}
