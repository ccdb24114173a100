// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A frame with guard bytes on both sides, to catch any write outside it.
#pragma once

#include "panel.h"

#include <array>
#include <cstring>

struct GuardedFrame {
    static constexpr unsigned char guard = 0xA5;
    std::array<unsigned char, 64> before;
    screen_t frame;
    std::array<unsigned char, 64> after;

    explicit GuardedFrame(unsigned char fill = 0)
    {
        before.fill(guard);
        after.fill(guard);
        std::memset(frame, fill, sizeof frame);
    }
    bool guards_intact() const
    {
        for (unsigned char b : before)
            if (b != guard)
                return false;
        for (unsigned char b : after)
            if (b != guard)
                return false;
        return true;
    }
    // How many bytes of the frame differ from value.
    int bytes_not(unsigned char value) const
    {
        int n = 0;
        for (unsigned char b : frame)
            n += b != value;
        return n;
    }
};
