// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The arguments a program's ioctl hands the driver model, as the front
// end reads them from the program: an int, a pixel record, or a pointer
// that cannot be read.
#pragma once

#include "driver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

inline emu::ArgumentReader int_arg(int value)
{
    return [value](std::size_t size) -> std::optional<std::vector<std::uint8_t>> {
        std::vector<std::uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), &value, std::min(size, sizeof value));
        return bytes;
    };
}

inline emu::ArgumentReader pixel_arg(int x, int y, int v)
{
    return [=](std::size_t size) -> std::optional<std::vector<std::uint8_t>> {
        std::vector<std::uint8_t> bytes(size, 0);
        bytes[0] = static_cast<std::uint8_t>(x);
        bytes[1] = static_cast<std::uint8_t>(y);
        bytes[2] = static_cast<std::uint8_t>(v);
        return bytes;
    };
}

inline const emu::ArgumentReader no_arg = [](std::size_t) { return std::optional<std::vector<std::uint8_t>>{}; };
