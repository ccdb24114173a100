// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The panel drawn with terminal characters, and the status line under it.
#pragma once

#include "driver.h"

#include <chrono>
#include <string>
#include <vector>

namespace emu {

// Two pixel rows per character (upper and lower half blocks): 120 x 32.
std::vector<std::string> half_blocks(const Frame &frame);
// Eight pixels per character (braille dots, 2 x 4): 60 x 16.
std::vector<std::string> braille(const Frame &frame);
// What the panel shows, in the widest form that fits the given terminal
// size, framed by a border: half blocks from 122 x 34 cells, braille below.
std::vector<std::string> panel_view(const Frame &picture, int columns, int lines);

// What the status line tells about the run.
struct Status {
    std::string program;
    Mode mode = Mode::text;
    std::chrono::nanoseconds elapsed{};
    double frames_per_second = 0;
    std::size_t requests = 0;
};

// The status as one line of at most `columns` characters.
std::string status_line(const Status &status, int columns);
// Frame writes per second over the last second up to `now` (over the whole
// run while it is shorter).
double frame_rate(const std::vector<Event> &events, std::chrono::nanoseconds now);

}  // namespace emu
