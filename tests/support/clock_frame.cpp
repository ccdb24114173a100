// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "clock_frame.h"

#include "bars.h"
#include "clock.h"

FrameBytes clock_frame(int h, int m)
{
    FrameBytes f;
    f.fill(0xFF);  // every pixel lit first: one the clear missed would show
    clear_clock(f.data());
    myclock(h, m, f.data());
    return f;
}

std::vector<std::uint8_t> clock_frame_bytes(int h, int m)
{
    const FrameBytes f = clock_frame(h, m);
    return {f.begin(), f.end()};
}
