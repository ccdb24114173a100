// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Where the events of a run come from: a program on the emulated panel
// (program_feed.h), or a trace read back (replay_feed.h). A feed never
// waits for its events itself: it tells the run loop what to wait on, its
// descriptors and the time of its next event, and the loop waits on all
// of them at once, with whatever else the run waits for.
#pragma once

#include "driver.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace emu::cli {

class Feed {
public:
    virtual ~Feed() = default;
    // What has come since the last call, without waiting for more; false
    // once the run is over and everything has been given.
    virtual bool next(std::vector<Event> &events) = 0;
    // Descriptors that become readable when next() has more to give.
    virtual std::vector<int> descriptors() const { return {}; }
    // When next() has more to give, whatever the descriptors say: the end
    // that --seconds sets, a replayed event's time; none when only a
    // descriptor can tell.
    virtual std::optional<std::chrono::steady_clock::time_point> due() const = 0;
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
