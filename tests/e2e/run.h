// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Running a built program on the emulated panel, for the end-to-end tests.
#pragma once

#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// The requests of a run, in order, without the opens, closes and the end.
inline std::vector<emu::Event> requests(const std::vector<emu::Event> &events)
{
    std::vector<emu::Event> out;
    for (const emu::Event &e : events)
        if (emu::is_request(e))
            out.push_back(e);
    return out;
}

inline std::vector<emu::Event> writes(const std::vector<emu::Event> &events)
{
    std::vector<emu::Event> out;
    for (const emu::Event &e : events)
        if (e.kind == emu::EventKind::write)
            out.push_back(e);
    return out;
}

// Waits until the program has written n frames.
inline bool wait_for_writes(emu::Session &s, std::size_t n, std::chrono::milliseconds timeout = 20s)
{
    return s.wait_for([n](const auto &events) { return emu::count_writes(events) >= n; }, timeout);
}

// Waits until `done` holds for the recorded events, or until the program
// has ended: for what the program asks for, however long a loaded machine
// takes to get there. The bound only keeps a program that hangs from
// holding the test for ever. True when `done` held.
inline bool wait_for_program(emu::Session &s, const std::function<bool(const std::vector<emu::Event> &)> &done,
                             std::chrono::seconds bound = 90s)
{
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!s.wait_for(done, 100ms))
        if (!s.running() || std::chrono::steady_clock::now() > give_up)
            return s.wait_for(done, 0ms);
    return true;
}

// Whether the program has asked for a pause: bartime's first pass is over
// then.
inline bool paused(const std::vector<emu::Event> &events)
{
    return std::any_of(events.begin(), events.end(),
                       [](const emu::Event &e) { return e.kind == emu::EventKind::sleep; });
}

// Polls until `done` holds or the time is up; true when it held.
inline bool eventually(const std::function<bool()> &done, std::chrono::seconds timeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}
