// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// homeward: a short text, then a bed in the top-right corner and a walker,
// one random byte a step, wandering over the panel until it reaches the bed.
#include "panel.h"
#include "walker.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

static const char start_text[] = "\nLet's see if\ndrunken Quimbo\ncan find his\nway home...\n\n\n";

// A step that failed: the label it is reported under and its error number,
// kept because the calls that follow may change errno before the report.
// No label: nothing failed.
struct failure {
    const char *label;
    int error;
};

static const failure no_failure = {nullptr, 0};

static failure failed(const char *label) { return {label, errno}; }

// The mode request, then the clear that always follows it. The first that
// the panel refuses ends the pair, under the label the panel library's
// start-up gives the same refusal.
static failure enter_mode(int lcdfd, int mode)
{
    int i = mode;
    if (ioctl(lcdfd, LCD_REQ_MODE, &i) < 0)
        return failed(mode == LCD_MODE_BIN ? "init(LCD_MODE_BIN)" : "init(LCD_MODE_TEXT)");
    if (ioctl(lcdfd, LCD_REQ_CLEAR) < 0)
        return failed("clr()");
    return no_failure;
}

// One byte of the random source into buf: true when it came. At end of
// data buf stays as it was; a read error is kept in *f.
static bool next_byte(int rndfd, unsigned char *buf, failure *f)
{
    const ssize_t got = read(rndfd, buf, 1);
    if (got < 0)
        *f = failed("read(/dev/urandom)");
    return got == 1;
}

// The walk: the start that two bytes give, then a step a byte until the
// walker is home or the random data ends. A read error ends it at once,
// the start reads' too, and is returned.
static failure walk(int lcdfd, int rndfd, int delay)
{
    unsigned char buf = 0;
    failure f = no_failure;
    next_byte(rndfd, &buf, &f);
    const unsigned char column_byte = buf;
    if (!f.label)
        next_byte(rndfd, &buf, &f);
    if (f.label)
        return f;
    lcd_pixel pixl;
    walker_start(&pixl, column_byte, buf);

    while (next_byte(rndfd, &buf, &f) && walker_pass(&pixl, buf)) {
        ioctl(lcdfd, LCD_REQ_PIXEL, &pixl);
        usleep(static_cast<useconds_t>(delay));
    }
    return f;
}

static void report(failure f)
{
    if (!f.label)
        return;
    errno = f.error;
    perror(f.label);
}

// The end of the program, whatever ended it: both descriptors closed, then
// what failed reported, in the order it happened; status 1 if anything did.
static int finish(int lcdfd, int rndfd, failure first, failure second)
{
    close(rndfd);
    close(lcdfd);
    report(first);
    report(second);
    return first.label || second.label ? 1 : 0;
}

int main(int argc, char **argv)
{
    screen_t screen = {};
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

    // A mode or clear request that the panel refuses ends the program at
    // once, as it ends the panel library's start-up: nothing more goes to
    // the panel. The pixel requests and the writes go unexamined, as every
    // frame write is: the next one replaces a lost one.
    failure refused = enter_mode(lcdfd, LCD_MODE_TEXT);
    if (refused.label)
        return finish(lcdfd, rndfd, refused, no_failure);
    ssize_t written = write(lcdfd, start_text, sizeof start_text - 1);
    (void)written;
    sleep(5);

    refused = enter_mode(lcdfd, LCD_MODE_BIN);
    if (refused.label)
        return finish(lcdfd, rndfd, refused, no_failure);
    draw_screen(lcdfd, screen);

    // A failed read ends the walk as the end of the data does; it is
    // reported once the panel is handed back.
    const failure read_failure = walk(lcdfd, rndfd, delay);
    sleep(3);
    refused = enter_mode(lcdfd, LCD_MODE_TEXT);
    return finish(lcdfd, rndfd, read_failure, refused);
}
