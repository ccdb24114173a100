// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// homeward: a short text, then a bed in the top-right corner and a walker,
// one random byte a step, wandering over the panel until it reaches the bed.
#include "panel.h"
#include "walker.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

static const char start_text[] = "\nLet's see if\ndrunken Quimbo\ncan find his\nway home...\n\n\n";

// The mode request, then the clear that always follows it.
static void enter_mode(int lcdfd, int mode)
{
    int i = mode;
    ioctl(lcdfd, LCD_REQ_MODE, &i);
    ioctl(lcdfd, LCD_REQ_CLEAR);
}

// A start read that yields no byte leaves buf as it was.
static unsigned char start_byte(int rndfd, unsigned char *buf)
{
    ssize_t got = read(rndfd, buf, 1);
    (void)got;
    return *buf;
}

int main(int argc, char **argv)
{
    unsigned char buf = 0;
    screen_t screen = {};
    lcd_pixel pixl;

    draw_bed(screen);
    const int delay = step_delay(argc, argv);

    // A panel or a random source that cannot be opened is a failure, not a
    // walk run unseen: nothing is sent to the panel then.
    const int lcdfd = open("/dev/vesk/lcd0", O_RDWR);
    if (lcdfd < 0) {
        perror("open(/dev/vesk/lcd0)");
        return 1;
    }
    const int rndfd = open("/dev/urandom", O_RDONLY);
    if (rndfd < 0) {
        perror("open(/dev/urandom)");
        close(lcdfd);
        return 1;
    }

    enter_mode(lcdfd, LCD_MODE_TEXT);
    ssize_t written = write(lcdfd, start_text, sizeof start_text - 1);
    (void)written;
    sleep(5);

    enter_mode(lcdfd, LCD_MODE_BIN);
    draw_screen(lcdfd, screen);

    const unsigned char column_byte = start_byte(rndfd, &buf);
    const unsigned char row_byte = start_byte(rndfd, &buf);
    walker_start(&pixl, column_byte, row_byte);

    while (read(rndfd, &buf, 1) == 1 && walker_pass(&pixl, buf)) {
        ioctl(lcdfd, LCD_REQ_PIXEL, &pixl);
        usleep(static_cast<useconds_t>(delay));
    }

    sleep(3);
    enter_mode(lcdfd, LCD_MODE_TEXT);
    close(rndfd);
    close(lcdfd);
    return 0;
}
