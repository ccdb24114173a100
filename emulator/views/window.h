// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The panel in a desktop window (SDL2): the image that --png writes, in its
// colours and margin, at a whole scale; the status line in the title. The
// window can be resized: the panel then takes the largest whole scale that
// fits and sits in the middle, the rest in the background colour, so that
// it stays whole and sharp. It needs no GPU: SDL draws into the window's
// own framebuffer (X11 shared memory), which Xvfb has as well.
#pragma once

#include "display.h"

#include <memory>
#include <string>

namespace emu {

// Where the panel's image, margin included, lies in a window of a size:
// its scale, the largest whole one at which it fits (1 at least), and its
// top-left corner, centred.
struct Placement {
    int scale = 1;
    int left = 0, top = 0;
    bool operator==(const Placement &) const = default;
};
Placement place_panel(int window_width, int window_height);

// Opens a window titled `name` that shows the panel `scale` times its
// size; closing it makes closed() true. Throws std::runtime_error when no
// window can be opened (no display to open it on).
std::unique_ptr<Display> window_display(const std::string &name, int scale);

}  // namespace emu
