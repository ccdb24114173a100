// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// What the panel showed over a run, rebuilt from its recorded requests (or
// from a trace read back): the picture at any moment, and the run as a
// film of pictures for an animation.
#pragma once

#include "driver.h"
#include "font.h"

#include <chrono>
#include <vector>

namespace emu {

// The panel that the recorded requests leave, applied in order as the
// driver answered them: a refused request, or a write it cut short,
// changes nothing.
class Replay {
public:
    explicit Replay(TextSize text = {}) : driver_({}, Driver::Clock::now(), text) {}
    void apply(const Event &event);
    const PanelState &state() const { return driver_.state(); }

private:
    Driver driver_;
};

// What the panel showed `at` into the run: every event up to then applied.
Frame picture_at(const std::vector<Event> &events, std::chrono::nanoseconds at, const Font &font);

// A picture of a film and the time it appeared.
struct Still {
    std::chrono::nanoseconds at{};
    Frame picture{};
};

// The run as stills: the blank panel at 0, then each change of what the
// panel shows. A still lasts at least `shortest`: the changes that come
// before it is over are folded into it, which then shows the last of them,
// so that thousands of single-pixel requests give a film of few stills.
std::vector<Still> film(const std::vector<Event> &events, const Font &font, std::chrono::nanoseconds shortest);

}  // namespace emu
