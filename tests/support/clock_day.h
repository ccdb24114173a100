// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// bartime through a day at a faster clock, checked from the record of its
// run: every frame a whole clock picture drawn from the hand-made digit
// pictures, and each the time of day at which bartime read its clock. The
// long run on the host and the box targets' runs share this one check.
#pragma once

#include "trace.h"

#include <cstdint>
#include <map>
#include <vector>

// Every picture the clock can show, by the minute of the day it shows.
std::map<std::vector<std::uint8_t>, int> clock_pictures();

// A pass of bartime: the minute its frame shows, counted from the first
// midnight, and the times of the record between which it read the clock:
// after the last pass's write and the pause of ten seconds of its clock
// that followed (the first pass: after the mode request of its start),
// and before its own write.
struct ClockPass {
    int minute;
    double after, before;  // seconds into the run
};

// The passes in a record of a clock running `speed` times as fast as the
// record's, each frame checked to be a whole clock picture, written whole;
// the minutes never go back but at midnight, after which they count on
// from 1440.
std::vector<ClockPass> passes_of(const std::vector<emu::Event> &events, double speed);

// Checks that a run that began at 00:00 shows a whole day from its first
// pass (in the day's first hour), each frame the time it should show, and
// no more passes than ten seconds of the clock apart allow; returns the
// passes.
std::vector<ClockPass> expect_a_day_shown_right(const std::vector<emu::Event> &events, double speed);
