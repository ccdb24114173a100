// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The one seam between the programs and the panel's driver: every open,
// ioctl and write that the library sends to the panel is in this file.
#include "panel.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

int lcd_fd = -1;

static const char lcd_device[] = "/dev/vesk/lcd0";

// perror() and exit(1): the only way the panel start-up reports anything.
static void fail(const char *label)
{
    perror(label);
    exit(1);
}

void init()
{
    lcd_fd = open(lcd_device, O_RDWR);
    if (lcd_fd < 0)
        fail("open(/dev/vesk/lcd0)");
    // Cleared before the mode switch, so the panel is blank until the
    // caller's first frame.
    clr();
    int i = LCD_MODE_BIN;
    if (ioctl(lcd_fd, LCD_REQ_MODE, &i) < 0)
        fail("init(LCD_MODE_BIN)");
}

void clr()
{
    if (ioctl(lcd_fd, LCD_REQ_CLEAR) < 0)
        fail("clr()");
}

void draw_screen(unsigned char *s) { draw_screen(lcd_fd, s); }

void draw_screen(int fd, unsigned char *s)
{
    // A short or failed write is neither repeated nor reported: the next
    // frame replaces the whole picture anyway.
    ssize_t written = write(fd, s, PANEL_FRAME_BYTES);
    (void)written;
}
