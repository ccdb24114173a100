// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// warpfield: 40 stars fly out of the centre of the panel towards the viewer,
// a little under 12.5 frames a second, until the process is killed.
#include "panel.h"
#include "starfield.h"

#include <unistd.h>

int main(int, char **)
{
    screen_t screen;
    warpfield::init();
    for (;;) {
        s_update(screen);
        draw_screen(screen);
        usleep(80000);
    }
}
