/*
 * SPDX-FileCopyrightText: 2026 The vesk-panel authors
 * SPDX-License-Identifier: MIT
 *
 * The tunnel: what the program's preload (preload.c, built for the host and
 * for each box target) tells panel-emu, which sees every system call of the
 * program that matters to it through its seccomp filter. C, so that both
 * sides read the same header.
 *
 * The tunnel is a pwrite64 whose offset's high 32 bits are one of the
 * words below: a call no program makes (the offset is past any file's
 * end), which panel-emu's filter traps, and which qemu-user passes on to
 * the host as it is (its buffer translated, a bad one refused with EFAULT
 * by qemu itself). Any other pwrite64 is the kernel's.
 *
 *   pwrite64(fd, argument, size, TUNNEL_IOCTL << 32 | request)
 *     A guest's ioctl, which qemu-user keeps to itself for a request it
 *     does not know (ENOSYS, no host call): made for every ioctl, with the
 *     size of what the argument points to for the driver's requests (the
 *     list below) and 0 for any other. On an emulated node its answer is
 *     the driver's; on any other descriptor it is TUNNEL_NOT_MINE, and the
 *     preload makes the ioctl itself. An int argument is in the guest's
 *     byte order.
 *
 *   pwrite64(-1, buffer, size, TUNNEL_TAG << 32 | which << 8 | op)
 *     TUNNEL_HELLO: the preload has loaded (its constructor); the buffer
 *     is a struct tunnel_hello, little-endian, in which panel-emu fills in
 *     the program's speed.
 *     TUNNEL_SLEEP: the sleep that the calling thread's next system call
 *     makes is the C library's call `which` (enum tunnel_sleep); the
 *     buffer is the timespec the program gave it (8 bytes: two 32-bit
 *     fields; 16: a 64-bit tv_sec and tv_nsec in the low half of the next
 *     64 bits), in the program's byte order. Answered EFAULT when it cannot
 *     be read: the C library's call then answers so too.
 *     TUNNEL_PROBE: whether the buffer can be read (0, or EFAULT), before
 *     the preload reads it itself.
 *
 * Outside panel-emu the tunnel is a pwrite64 on descriptor -1, EBADF: the
 * preload then does nothing of its own.
 */
#ifndef PANEL_EMU_TUNNEL_H
#define PANEL_EMU_TUNNEL_H

#include <stdint.h>

#define TUNNEL_VERSION 1u
/* Found in a binary that carries the preload linked in (its --wrap form),
 * for a statically linked box program: panel-emu looks for it. */
#define TUNNEL_MARKER "panel-emu front end, tunnel 1"

/* The words in the offset's high half: "vioc", "vtag". Both are below
 * 0x80000000, so that the offset is positive, as a pwrite64's must be. */
#define TUNNEL_IOCTL 0x76696f63u
#define TUNNEL_TAG 0x76746167u

/* The answer of an ioctl on a descriptor that is no emulated node. */
#define TUNNEL_NOT_MINE (1l << 30)

/* The ops of TUNNEL_TAG, in the offset's low byte. */
enum tunnel_op { TUNNEL_HELLO = 1, TUNNEL_SLEEP = 2, TUNNEL_PROBE = 3 };

/* TUNNEL_HELLO's record: the preload's version; panel-emu writes the
 * speed of the program's clock in millionths (its pauses pass that many
 * millionths of a second for each second the program asks for less). */
struct tunnel_hello {
    uint32_t version;
    uint32_t reserved;
    uint64_t speed_millionths;
};

/* The C library's sleep calls, as the trace names them. */
enum tunnel_sleep {
    TUNNEL_SLEEP_SLEEP = 0,       /* sleep(seconds) */
    TUNNEL_SLEEP_USLEEP,          /* usleep(microseconds) */
    TUNNEL_SLEEP_NANOSLEEP,       /* nanosleep(duration) */
    TUNNEL_SLEEP_CLOCK_NANOSLEEP, /* clock_nanosleep(clock, 0, duration) */
    TUNNEL_SLEEP_CLOCK_UNTIL,     /* clock_nanosleep(clock, TIMER_ABSTIME, instant) */
    TUNNEL_SLEEPS
};

/* The driver's requests and the size of what each one's argument points
 * to; the driver model takes its sizes from this list. */
enum tunnel_argument { TUNNEL_ARGUMENT_NONE, TUNNEL_ARGUMENT_INT, TUNNEL_ARGUMENT_BYTES };
#define TUNNEL_REQUESTS(X)                                                                                        \
    X(0x19u, TUNNEL_ARGUMENT_NONE, 0u)  /* LCD_REQ_CLEAR */                                                       \
    X(0x1015u, TUNNEL_ARGUMENT_INT, 4u) /* LCD_REQ_MODE: int * */                                                 \
    X(0x16u, TUNNEL_ARGUMENT_BYTES, 3u) /* LCD_REQ_PIXEL: lcd_pixel * */

#endif
