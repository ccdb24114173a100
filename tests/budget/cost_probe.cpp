// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Runs one of the box's operations many times over, for callgrind to count
// the instructions that it takes:
//   cost_probe OPERATION CALLS
// OPERATION is putpixel, s_update or walker_pass (bartime's pass has a
// probe of its own, clock_probe). The inputs are fixed, so every run of the
// same build executes the same instructions. It prints what the calls did,
// which the lower bounds are figured from.
#include "panel.h"
#include "probe.h"
#include "starfield.h"
#include "walker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Every pixel of the panel in turn with each code, the no-op 3 included.
void putpixels(long calls)
{
    screen_t frame = {};
    for (long i = 0; i < calls; i++) {
        const int pixel = static_cast<int>(i % (PANEL_WIDTH * PANEL_HEIGHT));
        putpixel(pixel % PANEL_WIDTH, pixel / PANEL_WIDTH, static_cast<char>(i / 7 % 4), frame);
    }
    std::printf("putpixel calls %ld\n", calls);
}

// warpfield's frames from its own start: the default random state, seeded.
void frames(long calls)
{
    screen_t frame;
    s_seed();
    long whole = 0;
    for (long i = 0; i < calls; i++) {
        int depth[S_STARS];
        std::memcpy(depth, s_z, sizeof depth);
        s_update(frame);
        for (int s = 0; s < S_STARS; s++)
            whole += s_z[s] == depth[s] - 10;
    }
    const double whole_per_frame = static_cast<double>(whole) / static_cast<double>(calls);
    std::printf("frames %ld stars_drawn_whole_per_frame %.2f respawns_per_frame %.2f\n", calls, whole_per_frame,
                static_cast<double>(S_STARS) - whole_per_frame);
}

// A walk driven by a fixed sequence of bytes; a walker that reaches home
// starts again at the far corner.
void walker_passes(long calls)
{
    lcd_pixel walker;
    walker_start(&walker, 0, 62);
    unsigned state = 1;
    long homes = 0;
    for (long i = 0; i < calls; i++) {
        state = state * 1103515245u + 12345u;
        if (!walker_pass(&walker, static_cast<unsigned char>(state >> 16))) {
            walker_start(&walker, 0, 62);
            homes++;
        }
    }
    std::printf("passes %ld homes %ld\n", calls, homes);
}

}  // namespace

int main(int argc, char **argv)
{
    const ProbeOperation operations[] = {
        {"putpixel", putpixels},
        {"s_update", frames},
        {"walker_pass", walker_passes},
    };
    return run_probe("cost_probe", operations, argc, argv);
}
