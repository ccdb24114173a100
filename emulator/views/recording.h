// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// What the panel showed over a run, rebuilt from its recorded requests (or
// from a trace read back): the picture at any moment, and the run as a
// film of pictures for an animation, made as the run goes.
#pragma once

#include "driver.h"
#include "font.h"

#include <chrono>
#include <functional>
#include <vector>

namespace emu {

// The panel that the recorded requests leave, applied in order as the
// driver answered them: a refused request, or a frame it cut short,
// changes nothing. The driver's own code applies them, so the panel
// rebuilt is the live one.
class Replay {
public:
    explicit Replay(TextSize text = {}) : driver_({}, Driver::Clock::now(), text, [](Event &&) {}) {}
    void apply(const Event &event) { driver_.replay(event); }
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

// The run as stills, made as it goes: the panel at 0, then each change of
// what the panel shows. A still lasts at least `shortest`: the changes
// that come before it is over are folded into it, which then shows the
// last of them, so that thousands of single-pixel requests give a film of
// few stills; a change undone within that time leaves nothing to show.
// Each still is handed on once it is final, with the time it ends; at most
// two are held meanwhile.
class FilmMaker {
public:
    using Take = std::function<void(const Still &still, std::chrono::nanoseconds until)>;

    FilmMaker(std::chrono::nanoseconds shortest, const Frame &first, Take take);
    // What the panel shows from `at` on; the same picture again is nothing new.
    void show(std::chrono::nanoseconds at, const Frame &picture);
    // The run ended at `end`: the last stills are handed on, the very last
    // lasting until then.
    void finish(std::chrono::nanoseconds end);

private:
    std::chrono::nanoseconds shortest_;
    std::vector<Still> open_;  // the last still, and the one before it
    Take take_;
};

// The stills of a whole recorded run.
std::vector<Still> film(const std::vector<Event> &events, const Font &font, std::chrono::nanoseconds shortest);

// The moment a run ended: its exit, or else its last event.
std::chrono::nanoseconds end_of(const std::vector<Event> &events);

}  // namespace emu
