// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Where the events of a run come from: a program on the emulated panel
// (program_feed.h), or a trace read back (replay_feed.h).
#pragma once

#include "driver.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace emu::cli {

// How long the run loop waits for events before it looks at the view again.
constexpr std::chrono::milliseconds slice(30);

class Feed {
public:
    virtual ~Feed() = default;
    // What came since the last call, after waiting up to 30 ms; false once
    // the run is over and everything has been given.
    virtual bool next(std::vector<Event> &events) = 0;
    // Ends the run early, on an interrupt.
    virtual void stop() = 0;
    // Ends the run early, everything asked of it made (the pictures of
    // --frame N): with status 0, as a run that went to its end.
    virtual void stop_complete() = 0;
    // The time of the run now, since it began.
    virtual std::chrono::nanoseconds now() const = 0;
    // The end of the run, when it is not the record's own.
    virtual std::optional<std::chrono::nanoseconds> end() const { return std::nullopt; }
    virtual int status() const = 0;
    virtual std::string name() const = 0;
};

}  // namespace emu::cli
