// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Frames as pictures of text, so that a failing test shows what the panel
// showed: '#' for a drawn pixel, '.' for a blank one, one line per row.
#pragma once

#include "panel.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

using FrameBytes = std::array<std::uint8_t, PANEL_FRAME_BYTES>;

std::string picture(const std::uint8_t *frame);
// The rows and columns given (inclusive) as a picture; a window keeps a
// failure message readable.
std::string picture(const std::uint8_t *frame, int x0, int y0, int x1, int y1);
int pixels_set(const std::uint8_t *frame);
bool pixel_at(const std::uint8_t *frame, int x, int y);

struct Point {
    int x, y;
    bool operator==(const Point &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Point &p) { return out << p.x << "," << p.y; }
std::vector<Point> set_pixels(const std::uint8_t *frame);
