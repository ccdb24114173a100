// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The frame bartime writes at a time of day, drawn by its own functions:
// what the end-to-end tests expect on the panel, in a picture or a window.
#pragma once

#include "picture.h"

#include <cstdint>
#include <vector>

FrameBytes clock_frame(int h, int m);
// The same frame as the bytes of a write request.
std::vector<std::uint8_t> clock_frame_bytes(int h, int m);
