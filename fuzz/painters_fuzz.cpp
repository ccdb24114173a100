// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// putpixel, the bar painters and the clock, called with whatever the bytes
// say. The frame is a heap block of exactly 960 bytes, so AddressSanitizer
// stops any write beside it; putpixel changes at most the one bit of its
// pixel, and a bar only ever sets pixels.
#include "bars.h"
#include "clock.h"
#include "fuzz_input.h"
#include "panel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int bits_changed(const unsigned char *a, const unsigned char *b)
{
    int n = 0;
    for (int i = 0; i < PANEL_FRAME_BYTES; i++)
        n += __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
    return n;
}

bool only_sets(const unsigned char *before, const unsigned char *after)
{
    for (int i = 0; i < PANEL_FRAME_BYTES; i++)
        if ((before[i] & ~after[i]) != 0)
            return false;
    return true;
}

// Small numbers are where the panel is; now and then the whole int range.
int coordinate(Bytes &in)
{
    const std::uint8_t kind = in.byte();
    return kind & 1 ? in.integer() : static_cast<int>(in.byte()) - 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Bytes in(data, size);
    std::unique_ptr<unsigned char[]> frame(new unsigned char[PANEL_FRAME_BYTES]);
    std::memset(frame.get(), in.byte(), PANEL_FRAME_BYTES);
    unsigned char before[PANEL_FRAME_BYTES];
    while (!in.empty()) {
        std::memcpy(before, frame.get(), sizeof before);
        switch (in.byte() % 5) {
        case 0: {
            const int x = coordinate(in), y = coordinate(in);
            const char code = static_cast<char>(in.byte());
            putpixel(x, y, code, frame.get());
            const bool on_panel = x >= 0 && x < PANEL_WIDTH && y >= 0 && y < PANEL_HEIGHT;
            check(bits_changed(before, frame.get()) <= (on_panel && code >= 0 && code <= 2 ? 1 : 0));
            break;
        }
        // Two numbers are taken one after the other, not as two arguments
        // of one call, whose order is the compiler's: an input must mean the
        // same calls wherever it is replayed.
        case 1: {
            const int pos = coordinate(in), balken = coordinate(in);
            balken_h(pos, balken, frame.get());
            check(only_sets(before, frame.get()));
            break;
        }
        case 2: {
            const int pos = coordinate(in), balken = coordinate(in);
            balken_min(pos, balken, frame.get());
            check(only_sets(before, frame.get()));
            break;
        }
        case 3: {
            const int h = coordinate(in), m = coordinate(in);
            myclock(h, m, frame.get());
            check(only_sets(before, frame.get()));
            break;
        }
        case 4:
            clear_clock(frame.get());
            for (int i = 0; i < PANEL_FRAME_BYTES; i++)
                check(frame[static_cast<std::size_t>(i)] == 0);
            break;
        }
    }
    return 0;
}
