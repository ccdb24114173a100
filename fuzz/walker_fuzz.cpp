// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The walk as homeward makes it, driven by any bytes: the first two place
// the walker, each further one is a pass of the walk. Whatever the bytes,
// the walker stays on the panel, moves at most one pixel on each axis a
// pass, and the walk ends at the first byte after the step that reached
// the home region (columns 88 to 119, rows 0 to 22).
#include "walker.h"

#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool at_home(int x, int y) { return x >= 88 && y <= 22; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    lcd_pixel walker;
    walker_start(&walker, data[0], data[1]);
    check(walker.x <= 118 && walker.y <= 62 && walker.v == 2);
    bool home = at_home(walker.x, walker.y);
    for (std::size_t i = 2; i < size; i++) {
        const int x = walker.x, y = walker.y;
        const bool goes_on = walker_pass(&walker, data[i]);
        // Home before this byte: the walk ends on it, and nothing moves.
        check(goes_on == !home);
        if (!goes_on) {
            check(walker.x == x && walker.y == y);
            return 0;
        }
        check(walker.x < PANEL_WIDTH && walker.y < PANEL_HEIGHT && walker.v == 2);
        check(std::abs(walker.x - x) <= 1 && std::abs(walker.y - y) <= 1);
        home = at_home(walker.x, walker.y);
    }
    return 0;
}
