// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Where a run is watched as it happens: the live view in the terminal, or
// a desktop window (window.h). The run shows each moment on one of them
// and asks it whether the person watching wants the run to end.
#pragma once

#include "driver.h"
#include "view.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace emu {

class Display {
public:
    virtual ~Display() = default;
    // Shows what the panel shows now, and the run's status with it.
    virtual void show(const Frame &picture, const Status &status) = 0;
    // Whether the person watching has asked to end the run (closed the
    // window); a terminal leaves that to Ctrl-C.
    virtual bool closed() const = 0;
    // A descriptor that is readable when the display has something to
    // take before it shows the run again (a resize, Ctrl-Z, the window's
    // events); show() takes it. -1 when it has none: it is then shown
    // every `look_without_wake`, whatever happens.
    virtual int wake_fd() const { return -1; }
};

inline constexpr std::chrono::milliseconds look_without_wake(30);

// The live view on the terminal at `out`, drawn in the characters of the
// given set; an ASCII view says so in its status line.
std::unique_ptr<Display> terminal_display(std::FILE *out, Charset charset = locale_charset());

}  // namespace emu
