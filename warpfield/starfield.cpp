// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "starfield.h"

#include "panel.h"

#include <stdlib.h>
#include <string.h>

int s_x[S_STARS];
int s_y[S_STARS];
int s_z[S_STARS];

// Each divisor is 2^31 over the width of its range, truncated.
int s_world_x(long r) { return static_cast<int>(r / 53687 - 20000); }
int s_world_y(long r) { return static_cast<int>(r / 107374 - 10000); }
int s_seed_depth(long r) { return static_cast<int>(r / 2147483); }
int s_nova_depth(long r) { return static_cast<int>(r / 2684354); }

// Truncation toward zero makes column 60 and row 32 twice as wide in world
// terms as any other: that is the picture the stars have always had.
int s_column(int x, int z) { return 60 + x / z; }
int s_row(int y, int z) { return 32 - y / z; }

// The three values are drawn in separate statements: their order (x, y,
// depth) decides which star gets which value.
void s_seed()
{
    for (int i = 0; i < S_STARS; i++) {
        s_x[i] = s_world_x(random());
        s_y[i] = s_world_y(random());
        s_z[i] = s_seed_depth(random());
    }
}

void s_nova(int idx)
{
    s_x[idx] = s_world_x(random());
    s_y[idx] = s_world_y(random());
    s_z[idx] = s_nova_depth(random());
}

static bool on_panel(int column, int row)
{
    return column >= 0 && column < PANEL_WIDTH && row >= 0 && row < PANEL_HEIGHT;
}

// The stars only ever set pixels of a frame they have just cleared; this is
// putpixel's set without its checks, which on_panel has already made.
static void set_pixel(unsigned char *scr, int column, int row)
{
    scr[(row >> 3) * PANEL_WIDTH + column] |= static_cast<unsigned char>(1u << (row & 7));
}

// Draws star s and brings it 10 units nearer; returns false, having drawn
// at most its first point, when it has to be respawned instead.
static bool draw_star(int s, unsigned char *scr)
{
    const int z = s_z[s];
    if (z <= 0)
        return false;
    const int c1 = s_column(s_x[s], z), r1 = s_row(s_y[s], z);
    if (!on_panel(c1, r1))
        return false;
    set_pixel(scr, c1, r1);
    // The second point is one depth unit nearer: it is never divided by a
    // depth that is not positive.
    if (z - 1 <= 0)
        return false;
    const int c2 = s_column(s_x[s], z - 1), r2 = s_row(s_y[s], z - 1);
    if (!on_panel(c2, r2))
        return false;
    s_z[s] = z - 10;
    set_pixel(scr, c2, r2);
    return true;
}

void s_update(unsigned char *scr)
{
    memset(scr, 0, PANEL_FRAME_BYTES);
    for (int s = 0; s < S_STARS; s++) {
        if (!draw_star(s, scr))
            s_nova(s);
    }
}

void warpfield::init()
{
    ::init();
    s_seed();
}
