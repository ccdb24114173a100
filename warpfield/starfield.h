// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// warpfield's stars: 40 points in an integer 3-D world that fly towards the
// viewer and are projected in perspective onto the panel.
#ifndef WARPFIELD_STARFIELD_H
#define WARPFIELD_STARFIELD_H

enum { S_STARS = 40 };

// World position and depth of each star, parallel arrays by star number.
// x grows to the right (-20000 to 20000), y upwards (-10000 to 10000);
// a greater depth draws the star nearer to the panel's centre.
extern int s_x[S_STARS];
extern int s_y[S_STARS];
extern int s_z[S_STARS];

// A random value (0 to 2^31 - 1) as a world coordinate or depth.
int s_world_x(long r);
int s_world_y(long r);
int s_seed_depth(long r);  // 0 to 1000
int s_nova_depth(long r);  // 0 to 800

// The column and row that world point (x, y) at positive depth z lands on.
int s_column(int x, int z);
int s_row(int y, int z);

// Gives every star its first place: 120 values of random(), x, y, depth of
// star 0 first, then of star 1, and so on.
void s_seed();

// Gives star idx a new place: three values of random(), x, y, depth.
void s_nova(int idx);

// Clears frame scr, then draws every star that can be drawn whole, moves it
// 10 units nearer, and respawns every other star.
void s_update(unsigned char *scr);

namespace warpfield {
// The program's start-up: the panel first (the library's init), then the
// seeding, so that no star is seeded for a panel that cannot be started.
void init();
}  // namespace warpfield

#endif
