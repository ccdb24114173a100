// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Where the window puts the panel when it is resized.
#include "images.h"
#include "window.h"

#include <gtest/gtest.h>

namespace {

TEST(Placement, TheLargestWholeScaleThatFitsInTheMiddle)
{
    // The panel's image with its margin is 124 x 68 panel pixels.
    struct Case {
        int width, height;
        emu::Placement placed;
    };
    for (const Case &c : {
             Case{124 * 4, 68 * 4, {4, 0, 0}},        // the size the window opens with
             Case{124 * 4 - 1, 68 * 4, {3, 61, 34}},  // a pixel too narrow for 4
             Case{124 * 4, 68 * 4 - 1, {3, 62, 33}},  // a pixel too low for 4
             Case{1000, 300, {4, 252, 14}},           // wide: room left and right
             Case{301, 500, {2, 26, 182}},            // tall: room above and below
             Case{124, 68, {1, 0, 0}},                // the smallest whole panel
             Case{100, 50, {1, -12, -9}},             // smaller still: scale 1, centred, cut
         }) {
        EXPECT_EQ(emu::place_panel(c.width, c.height), c.placed) << c.width << " x " << c.height;
    }
}

}  // namespace
