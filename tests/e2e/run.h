// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Running a built program on the emulated panel, for the end-to-end tests.
#pragma once

#include "session.h"

#include <gtest/gtest.h>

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
