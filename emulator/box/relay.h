/*
 * SPDX-FileCopyrightText: 2026 The vesk-panel authors
 * SPDX-License-Identifier: MIT
 *
 * What the box's early stage (box_init.c, PID 1 of the booted box) and
 * panel-emu say to each other over the box's virtio-serial port. C, so
 * that both sides read the same header.
 *
 * A stream of frames, each this header and then `size` bytes. The header
 * is little-endian whatever the box's machine; what a RELAY_FUSE frame
 * carries is a message of the box's own kernel, raw, in the box's byte
 * order, and so is the reply that panel-emu sends back for the kernel.
 *
 * The box starts: it says hello, announcing its ABI (byte order, word
 * size, the _IOC layout, its values of the open flags, of the errors and
 * of the signals panel-emu may name). panel-emu answers with the setup
 * (which devices to make, whose root the box runs, and the command line
 * and environment of what it starts). The box opens /dev/cuse once for
 * each device and relays the kernel's messages (CUSE_INIT first, which
 * panel-emu answers with the device's name); once panel-emu has made them
 * it says start, with the time to set the box's clock to, and the box
 * starts the program, carries its output, relays its calls, and says how
 * it ended.
 *
 * A builder's root (RELAY_ROOT_HERE, RELAY_ROOT_DISK) has no program of
 * ours: at start the early stage hands the box over to the root's own
 * init (the command line), the root on the disk mounted and switched to
 * first, and a process of its own goes on relaying. Stop then powers the
 * box off in order, as the root's own poweroff does; the box's end is the
 * run's.
 */
#ifndef VESK_BOX_RELAY_H
#define VESK_BOX_RELAY_H

#include <stdint.h>

#define RELAY_VERSION 2u
/* The virtio-serial port's name, as qemu's virtserialport names it. */
#define RELAY_PORT_NAME "vesk.relay"
/* The most bytes that one frame carries: a FUSE write of the largest
 * size CUSE allows (128 KiB) and its headers. */
#define RELAY_MOST_BYTES (132u * 1024u)
/* The largest write that the box's kernel hands the device at once. */
#define RELAY_MAX_WRITE (128u * 1024u)

struct relay_frame {
    uint32_t size;
    uint16_t kind;
    uint8_t channel; /* the device of a FUSE frame, the stream of output */
    uint8_t flags;
};

enum relay_kind {
    /* from the box */
    RELAY_HELLO = 1, /* struct relay_hello, then its lists */
    RELAY_FUSE,      /* a message of the box's kernel for device `channel` */
    RELAY_OUTPUT,    /* the program's bytes on stream `channel` (1 or 2) */
    RELAY_STARTED,   /* the program runs */
    RELAY_EXIT,      /* the program ended: int32 code (-1: a signal), int32 signal index */
    RELAY_FAILED,    /* the box cannot do its part: a message, text; channel 127: the program cannot run */
    /* from panel-emu */
    RELAY_SETUP = 16, /* uint32 devices (RELAY_DEVICE_* bits), root (enum relay_root), argc, envc, then argv
                         and env, each NUL-ended */
    RELAY_REPLY,      /* a reply for the box's kernel, for device `channel` */
    RELAY_START,      /* int64 seconds, uint32 nanoseconds: the box's clock; then the program starts */
    RELAY_STOP,       /* end the program: SIGTERM, then SIGKILL two seconds later; a builder's root: power off */
    RELAY_KINDS
};

/* The flags of a RELAY_FUSE frame. */
#define RELAY_CALLER_EXITING 1u /* a RELEASE while a process is ending: its end, not a close() */
#define RELAY_ARGUMENT_READ 2u  /* an IOCTL followed by the bytes its argument points to, read from the caller */

/* Whose root the box runs. */
enum relay_root {
    RELAY_ROOT_OWN = 0,  /* the project's own box: the initramfs, and the program in it */
    RELAY_ROOT_HERE = 1, /* a builder's root in the initramfs: its init takes over */
    RELAY_ROOT_DISK = 2  /* a builder's root on the box's first disk: mounted, switched to, its init takes over */
};
/* Where a builder's root on a disk is. */
#define RELAY_ROOT_DISK_DEVICE "/dev/vda"
/* What panel-emu puts into a builder's initramfs: the early stage and the
 * kernel's modules, in a folder of their own that it removes before the
 * root's init takes over. */
#define RELAY_OWN_FOLDER "/.vesk-box"

/* The devices, as channels and as bits of the setup. */
enum relay_device { RELAY_PANEL = 0, RELAY_RANDOM = 1, RELAY_DEVICES };
#define RELAY_DEVICE_NAME_PANEL "vesk/lcd0"
#define RELAY_DEVICE_NAME_RANDOM "vesk/urandom"

/* The hello: every field a uint32, little-endian; the lists follow it,
 * the box's values in the order that the lists below name them. */
struct relay_hello {
    uint32_t version;
    uint32_t big_endian;
    uint32_t word_bits;
    uint32_t ioc_nrbits, ioc_typebits, ioc_sizebits, ioc_dirbits;
    uint32_t ioc_none, ioc_write, ioc_read;
    uint32_t open_flags; /* how many values of RELAY_OPEN_FLAGS follow */
    uint32_t errnos;     /* ... then of RELAY_ERRNOS */
    uint32_t signals;    /* ... then of RELAY_SIGNALS */
};

/* The open flags in the order of the record's bits of them (open_flag in
 * emulator/model/driver.h) from bit 2 on (the access mode is the low two
 * bits on every Linux). */
/* clang-format off */
#define RELAY_OPEN_FLAGS(X) \
    X(O_CREAT) X(O_EXCL) X(O_NOCTTY) X(O_TRUNC) X(O_APPEND) X(O_NONBLOCK) X(O_SYNC) X(O_DIRECTORY) X(O_CLOEXEC) \
    X(O_PATH)

/* The errors a device's answer may carry, which MIPS and others number
 * their own way. */
#define RELAY_ERRNOS(X) \
    X(EPERM) X(ENOENT) X(ESRCH) X(EINTR) X(EIO) X(ENXIO) X(E2BIG) X(ENOEXEC) X(EBADF) X(ECHILD) X(EAGAIN) \
    X(ENOMEM) X(EACCES) X(EFAULT) X(ENOTBLK) X(EBUSY) X(EEXIST) X(EXDEV) X(ENODEV) X(ENOTDIR) X(EISDIR) \
    X(EINVAL) X(ENFILE) X(EMFILE) X(ENOTTY) X(ETXTBSY) X(EFBIG) X(ENOSPC) X(ESPIPE) X(EROFS) X(EMLINK) X(EPIPE) \
    X(EDOM) X(ERANGE) X(EDEADLK) X(ENAMETOOLONG) X(ENOSYS) X(ELOOP) X(ENODATA) X(ETIME) X(EOVERFLOW) \
    X(EOPNOTSUPP) X(ECONNABORTED) X(ECONNRESET) X(ENOBUFS) X(ETIMEDOUT) X(ECONNREFUSED) X(EREMOTEIO) \
    X(ECANCELED)

/* The signals that may end a program, numbered differently on MIPS. */
#define RELAY_SIGNALS(X) \
    X(SIGHUP) X(SIGINT) X(SIGQUIT) X(SIGILL) X(SIGTRAP) X(SIGABRT) X(SIGBUS) X(SIGFPE) X(SIGKILL) X(SIGUSR1) \
    X(SIGSEGV) X(SIGUSR2) X(SIGPIPE) X(SIGALRM) X(SIGTERM) X(SIGCHLD) X(SIGCONT) X(SIGSTOP) X(SIGTSTP) \
    X(SIGTTIN) X(SIGTTOU) X(SIGURG) X(SIGXCPU) X(SIGXFSZ) X(SIGVTALRM) X(SIGPROF) X(SIGWINCH) X(SIGIO) X(SIGPWR) \
    X(SIGSYS)
/* clang-format on */

#endif
