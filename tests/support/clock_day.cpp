// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "clock_day.h"

#include "clock_frame.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

namespace {

double seconds(std::chrono::nanoseconds at) { return std::chrono::duration<double>(at).count(); }

}  // namespace

std::map<std::vector<std::uint8_t>, int> clock_pictures()
{
    std::map<std::vector<std::uint8_t>, int> pictures;
    for (int minute = 0; minute < 24 * 60; minute++)
        pictures[clock_frame_bytes(minute / 60, minute % 60)] = minute;
    return pictures;
}

std::vector<ClockPass> passes_of(const std::vector<emu::Event> &events, double speed)
{
    const auto pictures = clock_pictures();
    std::vector<ClockPass> passes;
    double earliest_read = 0;
    int day = 0;
    for (const emu::Event &e : events) {
        if (e.kind == emu::EventKind::write) {
            const std::size_t n = passes.size();
            const auto found = pictures.find(e.data);
            EXPECT_NE(found, pictures.end()) << "pass " << n << " is no clock picture\n" << picture(e.data.data());
            EXPECT_EQ(e.reply.result, PANEL_FRAME_BYTES) << "pass " << n;
            if (found == pictures.end())
                break;
            const int previous = passes.empty() ? 0 : passes.back().minute;
            if (previous % (24 * 60) >= 23 * 60 && found->second < 60)
                day += 24 * 60;  // midnight
            passes.push_back({found->second + day, earliest_read, seconds(e.at)});
            EXPECT_GE(passes.back().minute, previous) << "pass " << n << " goes back";
        }
        if (e.kind == emu::EventKind::ioctl)
            earliest_read = seconds(e.at);
        else if (e.kind == emu::EventKind::write)
            earliest_read = seconds(e.at) + 10 / speed;
    }
    return passes;
}

// bartime's clock runs `speed` times as fast as the record's from one
// offset: so there must be one offset for which each pass's minute is the
// one its clock showed at some moment between the earliest and the latest
// the pass can have read it (a load that holds a pass back moves those
// moments, not the check).
std::vector<ClockPass> expect_a_day_shown_right(const std::vector<emu::Event> &events, double speed)
{
    const std::vector<ClockPass> passes = passes_of(events, speed);
    EXPECT_FALSE(passes.empty());
    if (passes.empty())
        return passes;
    // A program that starts slowly (under qemu-user on a busy machine, a
    // good part of a second: minutes of a clock at a thousandfold) draws
    // its first pass after 00:00; from there the passes show a whole day.
    EXPECT_LT(passes.front().minute, 60) << "the day starts at 00:00, the first pass in its first hour";
    EXPECT_GE(passes.back().minute - passes.front().minute, 24 * 60) << "a whole day did not pass";

    // The offset of bartime's clock: the second of its day at the record's
    // start, from every pass within (lowest, highest). Its clock started at
    // 00:00:00 between the record's start and its first frame, so it lies
    // between minus `speed` times the first frame's time and 0. A
    // microsecond of the record's rounding is a millisecond of the clock's
    // at a thousandfold.
    const double slack = 0.002 * speed;
    double lowest = -speed * passes.front().before - slack, highest = slack;
    std::string lowest_by = "the start", highest_by = "the start";
    for (std::size_t n = 0; n < passes.size(); n++) {
        const ClockPass &p = passes[n];
        std::ostringstream pass;
        pass << "pass " << n << " (minute " << p.minute << ", read between " << p.after << " s and " << p.before
             << " s)";
        if (60.0 * p.minute - speed * p.before - slack > lowest) {
            lowest = 60.0 * p.minute - speed * p.before - slack;
            lowest_by = pass.str();
        }
        if (60.0 * (p.minute + 1) - speed * p.after + slack < highest) {
            highest = 60.0 * (p.minute + 1) - speed * p.after + slack;
            highest_by = pass.str();
        }
    }
    EXPECT_LT(lowest, highest) << lowest_by << " shows a later time than " << highest_by << " allows";
    std::cout << passes.size() << " passes, minutes " << passes.front().minute << " to " << passes.back().minute
              << "; the clock's offset within (" << lowest << ", " << highest << ") s\n";
    // A pass is ten seconds of its clock at least: no more passes than that.
    const double day_seconds = speed * (passes.back().before - passes.front().after);
    EXPECT_LE(static_cast<double>(passes.size()), day_seconds / 10 + 1) << "passes come too often";
    return passes;
}
