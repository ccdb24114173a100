// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The frame bartime writes at a time of day, drawn from hand-made pictures
// of the digits, not by the clock's painters: what the tests expect of the
// clock, on the panel, in a picture or a window.
#pragma once

#include "picture.h"

#include <cstdint>
#include <vector>

FrameBytes clock_frame(int h, int m);
// The same frame as the bytes of a write request.
std::vector<std::uint8_t> clock_frame_bytes(int h, int m);
