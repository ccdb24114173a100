/*
 * SPDX-FileCopyrightText: 2026 The vesk-panel authors
 * SPDX-License-Identifier: MIT
 *
 * What the program's front end (preload.c, built for the host and for each
 * box target) and panel-emu say to each other. C, so that both sides read
 * the same header.
 *
 * The door: a SOCK_SEQPACKET socket whose other end panel-emu holds,
 * inherited by the program at the descriptor PANEL_EMU_DOOR names. Each
 * process (the program, each child after a fork, each new program after
 * an exec) makes a channel of its own, a socketpair, and passes one end
 * through the door (a wire_door message with the descriptor attached).
 *
 * A channel carries requests, each one message answered by one reply. The
 * first request is the hello. Every field is fixed-width and little-endian
 * whatever the program's machine: open flags, errno values and request
 * arguments travel in the wire's own form, which each side converts to its
 * own. End of data on a channel means that its process is gone, or has run
 * another program.
 *
 * An open of an emulated node is answered with a descriptor of its own (one
 * end of a socketpair, attached to the reply): the program's descriptor is
 * a real one, which dup, fork and exec carry as they carry any other, and
 * the kernel tells panel-emu when the last of its copies has gone.
 */
#ifndef PANEL_EMU_WIRE_H
#define PANEL_EMU_WIRE_H

#include <stdint.h>

#define WIRE_VERSION 1u
/* The environment variable that names the door's descriptor. */
#define WIRE_DOOR_VARIABLE "PANEL_EMU_DOOR"
/* Found in a binary that carries the front end linked in (its --wrap
 * form), for a statically linked program: panel-emu looks for it. */
#define WIRE_MARKER "panel-emu front end, wire 1"

/* The most bytes that one request carries: a longer write takes its first
 * WIRE_MOST_BYTES, as a driver with a buffer of that size does. */
#define WIRE_MOST_BYTES 4096u

enum wire_kind {
    WIRE_DOOR = 1, /* door: a new channel, attached; no reply */
    WIRE_HELLO,    /* a = version, b = the process's id */
    WIRE_OPEN,     /* a = node, flags = wire open flags; the reply carries the descriptor */
    WIRE_CLOSING,  /* the program is about to close a descriptor of the open */
    WIRE_CLOSED,   /* ... and has: the reply says nothing */
    WIRE_IOCTL,    /* a = request; the argument as the payload */
    WIRE_WRITE,    /* a = bytes asked for, the first of them as the payload */
    WIRE_READ,     /* a = bytes asked for; the reply carries those given */
    WIRE_CALL,     /* any other call: `call`, a and b as the call says */
    WIRE_SLEEP,    /* call = which, a = nanoseconds asked for, b = clock */
    WIRE_KINDS
};

/* The nodes panel-emu emulates. */
enum wire_node { WIRE_PANEL = 0, WIRE_RANDOM = 1, WIRE_NODES };

/* The program's calls, as far as the record tells them apart. */
enum wire_call {
    WIRE_CALL_WRITE = 0,
    WIRE_CALL_WRITEV,
    WIRE_CALL_PWRITE,  /* a = bytes, b = offset */
    WIRE_CALL_PWRITEV, /* a = bytes, b = offset */
    WIRE_CALL_READ,
    WIRE_CALL_READV,
    WIRE_CALL_PREAD,  /* a = bytes, b = offset */
    WIRE_CALL_PREADV, /* a = bytes, b = offset */
    WIRE_CALL_LSEEK,  /* a = offset, b = whence */
    WIRE_CALL_MMAP,   /* a = bytes, b = wire mapping bits */
    WIRE_CALL_IOCTL,
    WIRE_CALLS
};

/* The sleeps, a = the duration asked for in nanoseconds. */
enum wire_sleep {
    WIRE_SLEEP_SLEEP = 0,       /* sleep(seconds) */
    WIRE_SLEEP_USLEEP,          /* usleep(microseconds) */
    WIRE_SLEEP_NANOSLEEP,       /* nanosleep(duration) */
    WIRE_SLEEP_CLOCK_NANOSLEEP, /* clock_nanosleep(b = clock, duration) */
    WIRE_SLEEP_CLOCK_UNTIL,     /* clock_nanosleep(b = clock, TIMER_ABSTIME, a = instant) */
    WIRE_SLEEPS
};

/* Request flags. */
#define WIRE_UNREADABLE 1u /* the argument or the bytes could not be read */
#define WIRE_UNWRITABLE 2u /* the read's destination cannot be written */

/* Open flags on the wire: the access mode in the low two bits, as every
 * Linux has it, and the rest as bits of the wire's own. */
#define WIRE_O_ACCMODE 3u
#define WIRE_O_RDONLY 0u
#define WIRE_O_WRONLY 1u
#define WIRE_O_RDWR 2u
#define WIRE_O_CREAT (1u << 2)
#define WIRE_O_EXCL (1u << 3)
#define WIRE_O_NOCTTY (1u << 4)
#define WIRE_O_TRUNC (1u << 5)
#define WIRE_O_APPEND (1u << 6)
#define WIRE_O_NONBLOCK (1u << 7)
#define WIRE_O_SYNC (1u << 8)
#define WIRE_O_DIRECTORY (1u << 9)
#define WIRE_O_CLOEXEC (1u << 10)
#define WIRE_O_PATH (1u << 11)

/* Mapping bits of an mmap. */
#define WIRE_PROT_READ 1u
#define WIRE_PROT_WRITE 2u
#define WIRE_MAP_SHARED 4u

/* errno on the wire: Linux's generic numbering (asm-generic/errno.h),
 * which the host's is. Numbers 1 to 34 are the same on every Linux; the
 * others the front end knows are listed here, each machine's own E name
 * beside the generic number. Any other error travels as EIO. */
#define WIRE_ERRNO_COMMON_LAST 34
#define WIRE_ERRNOS(X)                                                                                            \
    X(35, EDEADLK)                                                                                                \
    X(36, ENAMETOOLONG)                                                                                           \
    X(38, ENOSYS)                                                                                                 \
    X(40, ELOOP)                                                                                                  \
    X(61, ENODATA)                                                                                                \
    X(62, ETIME)                                                                                                  \
    X(75, EOVERFLOW)                                                                                              \
    X(95, EOPNOTSUPP)                                                                                             \
    X(103, ECONNABORTED)                                                                                          \
    X(104, ECONNRESET)                                                                                            \
    X(105, ENOBUFS)                                                                                               \
    X(110, ETIMEDOUT)                                                                                             \
    X(111, ECONNREFUSED)                                                                                          \
    X(121, EREMOTEIO)                                                                                             \
    X(125, ECANCELED)

/* The driver's requests and the size of what each one's argument points
 * to; the driver model takes its sizes from this list. An int travels in
 * the wire's byte order, bytes as they are. */
enum wire_argument { WIRE_ARGUMENT_NONE, WIRE_ARGUMENT_INT, WIRE_ARGUMENT_BYTES };
#define WIRE_REQUESTS(X)                                                                                          \
    X(0x19u, WIRE_ARGUMENT_NONE, 0u)  /* LCD_REQ_CLEAR */                                                         \
    X(0x1015u, WIRE_ARGUMENT_INT, 4u) /* LCD_REQ_MODE: int * */                                                   \
    X(0x16u, WIRE_ARGUMENT_BYTES, 3u) /* LCD_REQ_PIXEL: lcd_pixel * */

/* A request: this header, then `size` bytes of payload. */
struct wire_request {
    uint32_t kind;
    uint32_t open; /* the open the request is about; 0 for none */
    uint32_t call;
    uint32_t flags;
    uint64_t a, b;
    uint32_t size;
    uint32_t reserved;
};

/* A reply: this header, then `size` bytes of payload. */
struct wire_reply {
    int64_t result;
    uint32_t error; /* wire errno, when result is negative */
    uint32_t open;  /* the open an open made */
    uint64_t value;
    uint32_t size;
    uint32_t reserved;
};

/* The hello's reply: `value` is the program's speed in millionths (its
 * sleeps pass that much sooner), `open` the nodes that are emulated, one
 * bit each, and the payload the process's descriptors of emulated opens
 * that it has from before (an exec or a fork), as these. */
struct wire_inherited {
    uint32_t fd;
    uint32_t open;
    uint32_t flags; /* wire open flags */
    uint32_t node;
};

/* What goes through the door. */
struct wire_door {
    uint32_t kind; /* WIRE_DOOR */
    uint32_t version;
};

#endif
