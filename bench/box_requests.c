/*
 * SPDX-FileCopyrightText: 2026 The vesk-panel authors
 * SPDX-License-Identifier: MIT
 *
 * The requests a second that a booted box carries: run in the box
 * (panel-emu --boot -- box_requests [SECONDS [pixel|frame|pipe]]), it
 * sends the panel one request after another for SECONDS (3 by default),
 * each a pixel (LCD_REQ_PIXEL, its three bytes read from the caller) or a
 * whole frame (a write of 960 bytes), and prints how many went through,
 * by the box's own clock. Each request is one round trip: the program,
 * the box's kernel, CUSE, the early stage, the virtio-serial port,
 * panel-emu's driver model and back. "pipe" is the part of it that is the
 * box's alone: a byte to a child process and back over two pipes, the
 * same two switches between processes, without CUSE or the port. scripts/boot --measure builds it, static, with
 * the target's cross compiler; C and libc only, so that it needs nothing
 * of the project's builds.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* The driver's requests and its pixel record, as the panel's header has them. */
#define LCD_REQ_MODE 0x1015ul
#define LCD_REQ_PIXEL 0x16ul
#define LCD_MODE_BIN 1
#define FRAME_BYTES 960

struct lcd_pixel {
    unsigned char x, y, v;
};

static double seconds_now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* A byte to a child and back, for `length` seconds: the two switches
 * between processes that each request of the panel makes. */
static int pipe_round_trips(double length)
{
    int there[2], back[2];
    if (pipe(there) != 0 || pipe(back) != 0) {
        perror("pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(there[1]);
        char byte;
        while (read(there[0], &byte, 1) == 1 && write(back[1], &byte, 1) == 1) {
        }
        _exit(0);
    }
    close(there[0]);
    unsigned long count = 0;
    const double start = seconds_now();
    double now = start;
    while (now - start < length) {
        for (int i = 0; i < 64; i++, count++) {
            char byte = 'x';
            if (write(there[1], &byte, 1) != 1 || read(back[0], &byte, 1) != 1) {
                perror("a pipe's round trip");
                return 1;
            }
        }
        now = seconds_now();
    }
    close(there[1]);
    waitpid(child, NULL, 0);
    printf("%lu round trips in %.2f s: %.0f a second\n", count, now - start, (double)count / (now - start));
    return 0;
}

int main(int argc, char **argv)
{
    const double length = argc > 1 ? atof(argv[1]) : 3.0;
    const int frames = argc > 2 && strcmp(argv[2], "frame") == 0;
    if (argc > 2 && strcmp(argv[2], "pipe") == 0)
        return pipe_round_trips(length);
    const int fd = open("/dev/vesk/lcd0", O_RDWR);
    int mode = LCD_MODE_BIN;
    if (fd < 0 || ioctl(fd, LCD_REQ_MODE, &mode) != 0) {
        perror("/dev/vesk/lcd0");
        return 1;
    }
    static unsigned char frame[FRAME_BYTES];
    struct lcd_pixel pixel = {0, 0, 2};
    unsigned long count = 0;
    const double start = seconds_now();
    double now = start;
    while (now - start < length) {
        /* 64 requests between looks at the clock, whose reading costs a
         * little too. */
        for (int i = 0; i < 64; i++, count++) {
            pixel.x = (unsigned char)(count % 120);
            const long result = frames ? (long)write(fd, frame, sizeof frame) : ioctl(fd, LCD_REQ_PIXEL, &pixel);
            if (result < 0) {
                perror(frames ? "write" : "LCD_REQ_PIXEL");
                return 1;
            }
        }
        now = seconds_now();
    }
    printf("%lu %s in %.2f s: %.0f a second\n", count, frames ? "frames" : "pixels", now - start,
           (double)count / (now - start));
    return 0;
}
