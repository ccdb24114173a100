/*
 * SPDX-FileCopyrightText: 2026 The vesk-panel authors
 * SPDX-License-Identifier: MIT
 *
 * The program's front end: preloaded into every program that panel-emu
 * runs (built for the host, and for each box target, whose programs run
 * under qemu-user), it carries the program's calls on the emulated nodes,
 * "/dev/vesk/lcd0" and, when panel-emu scripts it, "/dev/urandom", to
 * panel-emu over the wire that wire.h describes, and the program's sleeps
 * (scaled for panel-emu's --speed) to its record. Everything else passes
 * through to the C library.
 *
 * It is C and the C library alone, allocates nothing and keeps its state in
 * fixed tables: it shares the program's process, whose heap and libraries
 * are the program's business. It is built without _FILE_OFFSET_BITS and
 * _TIME_BITS, and defines the 64-bit and time64 names itself, since
 * interposition goes by name. Its own system calls are made with
 * syscall(), past every wrapper (its own included), in the functions named
 * wire_*; the others it makes are the program's (a close, a sleep). It is
 * built without sibling calls, so that a stack shows the function that
 * the program called.
 *
 * Built with PANEL_EMU_WRAP, the same code is the --wrap form for a
 * statically linked program: __wrap_NAME for each call, passing on to
 * __real_NAME.
 */
/* Whatever the build's flags say: this file's names are the C library's
 * own, and a 64-bit file or time macro would rename them. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include "wire.h"

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#ifndef PANEL_EMU_WRAP
#include <dlfcn.h>
#endif

/* The names a program may import and this file defines; those the C
 * library's headers declare only under the fortify and time64 macros. */
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
ssize_t __read_chk(int fd, void *buffer, size_t count, size_t size);
ssize_t __pread_chk(int fd, void *buffer, size_t count, off_t offset, size_t size);
ssize_t __pread64_chk(int fd, void *buffer, size_t count, off64_t offset, size_t size);
int __fcntl_time64(int fd, int command, ...);
int __ioctl_time64(int fd, unsigned long request, ...);

/* A 64-bit timespec, as the time64 calls of a 32-bit machine take it. */
struct timespec64 {
    int64_t tv_sec;
#if __BYTE_ORDER == __BIG_ENDIAN
    int32_t padding;
    int32_t tv_nsec;
#else
    int32_t tv_nsec;
    int32_t padding;
#endif
};
int __nanosleep64(const struct timespec64 *asked, struct timespec64 *left);
int __clock_nanosleep_time64(clockid_t clock, int flags, const struct timespec64 *asked, struct timespec64 *left);
int __clock_gettime64(clockid_t clock, struct timespec64 *now);

/* ---- How the calls are reached and passed on ---- */

#ifdef PANEL_EMU_WRAP
/* A __real_NAME is the C library's NAME where the link wraps NAME, and is
 * never called where it does not (nothing calls __wrap_NAME then): weak, so
 * that a link may wrap only the names its program uses. */
#define INTERPOSE(name) __wrap_##name
#define NEXT(name) __real_##name
#define DEFINE_NEXT(result, name, parameters) __attribute__((weak)) result __real_##name parameters;
#define RESOLVE(name) ((void)0)
#else
#define INTERPOSE(name) name
#define NEXT(name) next_##name
#define DEFINE_NEXT(result, name, parameters) static result(*next_##name) parameters;
#define RESOLVE(name) resolve((void **)&next_##name, #name)

/* The C library's function of that name (or the next preload's). */
static void resolve(void **next, const char *name)
{
    if (*next)
        return;
    /* dlsym gives an object pointer; C has no cast from it to a function's. */
    void *symbol = dlsym(RTLD_NEXT, name);
    memcpy(next, &symbol, sizeof symbol);
}
#endif

/* clang-format off */
#define NEXT_FUNCTIONS(X)                                                                                   \
    X(int, open, (const char *, int, ...))                                                                  \
    X(int, open64, (const char *, int, ...))                                                                \
    X(int, __open_2, (const char *, int))                                                                   \
    X(int, __open64_2, (const char *, int))                                                                 \
    X(int, openat, (int, const char *, int, ...))                                                           \
    X(int, openat64, (int, const char *, int, ...))                                                         \
    X(int, __openat_2, (int, const char *, int))                                                            \
    X(int, __openat64_2, (int, const char *, int))                                                          \
    X(int, creat, (const char *, mode_t))                                                                   \
    X(int, creat64, (const char *, mode_t))                                                                 \
    X(int, close, (int))                                                                                    \
    X(int, close_range, (unsigned int, unsigned int, int))                                                  \
    X(int, dup, (int))                                                                                      \
    X(int, dup2, (int, int))                                                                                \
    X(int, dup3, (int, int, int))                                                                           \
    X(int, fcntl, (int, int, ...))                                                                          \
    X(int, fcntl64, (int, int, ...))                                                                        \
    X(int, __fcntl_time64, (int, int, ...))                                                                 \
    X(int, ioctl, (int, unsigned long, ...))                                                                \
    X(int, __ioctl_time64, (int, unsigned long, ...))                                                       \
    X(ssize_t, write, (int, const void *, size_t))                                                          \
    X(ssize_t, writev, (int, const struct iovec *, int))                                                    \
    X(ssize_t, pwrite, (int, const void *, size_t, off_t))                                                  \
    X(ssize_t, pwrite64, (int, const void *, size_t, off64_t))                                              \
    X(ssize_t, pwritev, (int, const struct iovec *, int, off_t))                                            \
    X(ssize_t, pwritev64, (int, const struct iovec *, int, off64_t))                                        \
    X(ssize_t, pwritev2, (int, const struct iovec *, int, off_t, int))                                      \
    X(ssize_t, pwritev64v2, (int, const struct iovec *, int, off64_t, int))                                 \
    X(ssize_t, read, (int, void *, size_t))                                                                 \
    X(ssize_t, __read_chk, (int, void *, size_t, size_t))                                                   \
    X(ssize_t, readv, (int, const struct iovec *, int))                                                     \
    X(ssize_t, pread, (int, void *, size_t, off_t))                                                         \
    X(ssize_t, pread64, (int, void *, size_t, off64_t))                                                     \
    X(ssize_t, __pread_chk, (int, void *, size_t, off_t, size_t))                                           \
    X(ssize_t, __pread64_chk, (int, void *, size_t, off64_t, size_t))                                       \
    X(ssize_t, preadv, (int, const struct iovec *, int, off_t))                                             \
    X(ssize_t, preadv64, (int, const struct iovec *, int, off64_t))                                         \
    X(ssize_t, preadv2, (int, const struct iovec *, int, off_t, int))                                       \
    X(ssize_t, preadv64v2, (int, const struct iovec *, int, off64_t, int))                                  \
    X(off_t, lseek, (int, off_t, int))                                                                      \
    X(off64_t, lseek64, (int, off64_t, int))                                                                \
    X(void *, mmap, (void *, size_t, int, int, int, off_t))                                                 \
    X(void *, mmap64, (void *, size_t, int, int, int, off64_t))
/* clang-format on */
NEXT_FUNCTIONS(DEFINE_NEXT)

/* The marker that tells panel-emu a static program carries the front end. */
__attribute__((used)) const char panel_emu_front_end[] = WIRE_MARKER;

/* ---- State ---- */

/* The program's descriptors of emulated opens. A descriptor at or above
 * the table's end is never one: an open or a dup that would give one
 * fails with EMFILE. */
enum { TABLE_SIZE = 8192 };
struct held {
    uint32_t open; /* 0: not an emulated open */
    uint32_t flags;
    uint32_t node;
};
static struct held table[TABLE_SIZE];

static int door = -1;           /* shared by every process of the program */
static int connected;           /* the program's first process reached panel-emu */
static uint32_t nodes_emulated; /* one bit per wire_node */
static uint64_t speed_millionths = 1000000;
static int lock_word;

/* A process's line to panel-emu: its channel, and a pipe that copies the
 * program's memory safely. */
struct line {
    long pid;
    int channel;
    int copier[2];
};
/* The line of the process whose memory this is: made at its start, or
 * after a fork in the child. */
static struct line own_line = {0, -1, {-1, -1}};
/* Lines of processes that share or copied this memory without a fork's
 * handlers (vfork, clone): each makes its own at its first request. */
enum { BORROWERS = 8 };
static struct line borrowed[BORROWERS];
static unsigned int next_borrowed;
/* Under the lock, the line of the process that holds it. */
static struct line *current = &own_line;
/* Under the lock, the signals that its holder had blocked before. */
static unsigned long held_signals[16 / sizeof(unsigned long)];
/* The kernel's signal set, which rt_sigprocmask takes whole or refuses: 64
 * signals, 128 on MIPS (whose C library's _NSIG is 128, not one more than
 * the highest signal as elsewhere). */
#ifdef __mips__
#define KERNEL_SIGSET_BYTES 16u
#else
#define KERNEL_SIGSET_BYTES 8u
#endif

/* A buffer for what the program's memory gives or takes, under the lock. */
static unsigned char bounce[WIRE_MOST_BYTES];

#define SYS(...) syscall(__VA_ARGS__)

static void raw_close(int fd) { SYS(SYS_close, fd); }

/* A descriptor of our own, away from the low numbers a program expects
 * free, and closed at an exec. */
static int put_high(int fd)
{
    const long high = SYS(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 900);
    if (high < 0)
        return fd;
    raw_close(fd);
    return (int)high;
}

__attribute__((noinline)) static long wire_pid(void) { return SYS(SYS_getpid); }

/* The calling process's line, or NULL before its first request. */
static struct line *line_of(long pid)
{
    if (own_line.pid == pid)
        return &own_line;
    for (int i = 0; i < BORROWERS; i++)
        if (borrowed[i].pid == pid)
            return &borrowed[i];
    return NULL;
}

static int is_ours(int fd)
{
    if (fd < 0)
        return 0;
    if (fd == door)
        return 1;
    const struct line *mine = line_of(wire_pid());
    return mine && (fd == mine->channel || fd == mine->copier[0] || fd == mine->copier[1]);
}

static struct held *held_at(int fd)
{
    if (fd < 0 || fd >= TABLE_SIZE || !table[fd].open || !connected)
        return NULL;
    return &table[fd];
}

static void wire_connect(struct line *line, int take_table);

/* One request at a time, whatever the program's threads do, and no signal
 * while one is under way: a handler that calls into the panel would wait
 * for the lock that its own thread holds. The signals wait until the
 * request is done. The holder's process has a line of its own, made here
 * for a child that no fork handler told us of. */
__attribute__((noinline)) static void wire_lock(void)
{
    unsigned long all[sizeof held_signals / sizeof(unsigned long)], before[sizeof all / sizeof(unsigned long)];
    memset(all, 0xff, sizeof all);
    memset(before, 0, sizeof before);
    const int program_errno = errno;
    SYS(SYS_rt_sigprocmask, SIG_BLOCK, all, before, (size_t)KERNEL_SIGSET_BYTES);
    errno = program_errno;
    while (__atomic_exchange_n(&lock_word, 1, __ATOMIC_ACQUIRE))
        SYS(SYS_sched_yield);
    memcpy(held_signals, before, sizeof before);
    const long pid = wire_pid();
    current = connected ? line_of(pid) : &own_line;
    if (current)
        return;
    /* A process made by vfork or clone: its memory may be its parent's,
     * whose line stays as it is, and whose descriptors it has copies of. */
    current = &borrowed[next_borrowed++ % BORROWERS];
    *current = (struct line){pid, -1, {-1, -1}};
    wire_connect(current, 0);
}

__attribute__((noinline)) static void wire_unlock(void)
{
    unsigned long before[sizeof held_signals / sizeof(unsigned long)];
    memcpy(before, held_signals, sizeof before);
    __atomic_store_n(&lock_word, 0, __ATOMIC_RELEASE);
    /* The errno that the request gave the program stays. */
    const int program_errno = errno;
    SYS(SYS_rt_sigprocmask, SIG_SETMASK, before, NULL, (size_t)KERNEL_SIGSET_BYTES);
    errno = program_errno;
}

/* ---- The wire's forms ---- */

static int errno_of_wire(uint32_t error)
{
    if (error >= 1 && error <= WIRE_ERRNO_COMMON_LAST)
        return (int)error;
#define LOCAL_ERRNO(number, name)                                                                                 \
    if (error == number)                                                                                          \
        return name;
    WIRE_ERRNOS(LOCAL_ERRNO)
#undef LOCAL_ERRNO
    return EIO;
}

static uint32_t wire_open_flags(int flags)
{
    static const struct {
        int local;
        uint32_t wire;
    } bits[] = {
        {O_CREAT, WIRE_O_CREAT}, {O_EXCL, WIRE_O_EXCL},           {O_NOCTTY, WIRE_O_NOCTTY},
        {O_TRUNC, WIRE_O_TRUNC}, {O_APPEND, WIRE_O_APPEND},       {O_NONBLOCK, WIRE_O_NONBLOCK},
        {O_SYNC, WIRE_O_SYNC},   {O_DIRECTORY, WIRE_O_DIRECTORY}, {O_CLOEXEC, WIRE_O_CLOEXEC},
        {O_PATH, WIRE_O_PATH},
    };
    uint32_t wire = (uint32_t)(flags & O_ACCMODE);
    for (size_t i = 0; i < sizeof bits / sizeof bits[0]; i++)
        if ((flags & bits[i].local) == bits[i].local)
            wire |= bits[i].wire;
    return wire;
}

static int local_access_mode(uint32_t wire_flags)
{
    const uint32_t mode = wire_flags & WIRE_O_ACCMODE;
    return mode == WIRE_O_RDWR ? O_RDWR : mode == WIRE_O_WRONLY ? O_WRONLY : O_RDONLY;
}

/* ---- Talking to panel-emu ---- */

static void wire_encode(struct wire_request *request)
{
    request->kind = htole32(request->kind);
    request->open = htole32(request->open);
    request->call = htole32(request->call);
    request->flags = htole32(request->flags);
    request->a = htole64(request->a);
    request->b = htole64(request->b);
    request->size = htole32(request->size);
}

static void wire_decode(struct wire_reply *reply)
{
    reply->result = (int64_t)le64toh((uint64_t)reply->result);
    reply->error = le32toh(reply->error);
    reply->open = le32toh(reply->open);
    reply->value = le64toh(reply->value);
    reply->size = le32toh(reply->size);
}

/* Sends a request with `size` bytes from `bytes`. */
__attribute__((noinline)) static long wire_send(int fd, struct wire_request request, const void *bytes,
                                                size_t size)
{
    request.size = (uint32_t)size;
    wire_encode(&request);
    struct iovec parts[2] = {{&request, sizeof request}, {(void *)(uintptr_t)bytes, size}};
    struct msghdr message = {.msg_iov = parts, .msg_iovlen = size ? 2 : 1};
    long sent;
    do
        sent = SYS(SYS_sendmsg, fd, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent < 0 ? -errno : sent;
}

/* Receives a reply, its payload into `bytes` (at most `size`), and the
 * descriptor that comes with it into *fd. */
__attribute__((noinline)) static long wire_receive(int channel, struct wire_reply *reply, void *bytes, size_t size,
                                                   int *fd, int cloexec)
{
    struct iovec parts[2] = {{reply, sizeof *reply}, {bytes, size}};
    union {
        struct cmsghdr header;
        char space[CMSG_SPACE(sizeof(int))];
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr message = {.msg_iov = parts, .msg_iovlen = size ? 2 : 1};
    if (fd) {
        *fd = -1;
        message.msg_control = control.space;
        message.msg_controllen = sizeof control.space;
    }
    long got;
    do
        got = SYS(SYS_recvmsg, channel, &message, cloexec ? MSG_CMSG_CLOEXEC : 0);
    while (got < 0 && errno == EINTR);
    if (got < (long)sizeof *reply)
        return -EIO; /* panel-emu is gone */
    wire_decode(reply);
    if (reply->size > size || (size_t)got != sizeof *reply + reply->size)
        return -EIO;
    struct cmsghdr *attached = fd ? CMSG_FIRSTHDR(&message) : NULL;
    if (attached && attached->cmsg_level == SOL_SOCKET && attached->cmsg_type == SCM_RIGHTS)
        memcpy(fd, CMSG_DATA(attached), sizeof *fd);
    if (fd && (message.msg_flags & MSG_CTRUNC))
        return -EMFILE; /* no room for the descriptor */
    return 0;
}

/* One request and its reply: the reply's result, or -1 with errno set.
 * The bytes sent are the front end's own, copied from the program's. */
__attribute__((noinline)) static long wire_exchange(struct wire_request request, const void *bytes, size_t size,
                                                    void *answer, size_t answer_size, struct wire_reply *reply)
{
    struct wire_reply own = {0, 0, 0, 0, 0, 0};
    if (!reply)
        reply = &own;
    long failed = wire_send(current->channel, request, bytes, size);
    if (failed >= 0)
        failed = wire_receive(current->channel, reply, answer, answer_size, NULL, 0);
    if (failed < 0) {
        errno = EIO;
        return -1;
    }
    if (reply->result < 0) {
        errno = errno_of_wire(reply->error);
        return -1;
    }
    return (long)reply->result;
}

/* Copies `size` bytes (at most a pipe's buffer) from `from` to `to`
 * through the pipe, which the kernel (and qemu) answer with EFAULT where
 * either cannot be read or written, instead of a crash. */
__attribute__((noinline)) static int wire_copy(void *to, const void *from, size_t size)
{
    const int *copier = current->copier;
    if (copier[0] < 0)
        return 0;
    const long put = SYS(SYS_write, copier[1], from, size);
    long got = 0;
    if (put > 0)
        got = SYS(SYS_read, copier[0], to, (size_t)put);
    if (got < put) {
        /* What the destination did not take leaves the pipe. */
        long left = put - (got > 0 ? got : 0);
        while (left > 0) {
            const long drained =
                SYS(SYS_read, copier[0], bounce, (size_t)left < sizeof bounce ? (size_t)left : sizeof bounce);
            if (drained <= 0)
                break;
            left -= drained;
        }
    }
    return put == (long)size && got == put;
}

static int readable(void *to, const void *from, size_t size) { return size == 0 || wire_copy(to, from, size); }

/* ---- The channel ---- */

static void forget_all(void) { memset(table, 0, sizeof table); }

/* The process's descriptors of emulated opens, as panel-emu found them. */
/* Whether `fd` is still a socket of the kind an open's descriptor is: one
 * that another thread closed after panel-emu looked, and whose number a
 * file of the program's took, is not. */
__attribute__((noinline)) static int wire_still_an_open(int fd)
{
    int type = 0;
    socklen_t length = sizeof type;
    return SYS(SYS_getsockopt, fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
}

static void take_inherited(const struct wire_inherited *entries, size_t count)
{
    forget_all();
    for (size_t i = 0; i < count; i++) {
        const uint32_t fd = le32toh(entries[i].fd);
        if (fd < TABLE_SIZE && wire_still_an_open((int)fd)) {
            table[fd].open = le32toh(entries[i].open);
            table[fd].flags = le32toh(entries[i].flags);
            table[fd].node = le32toh(entries[i].node);
        }
    }
}

/* Opens a process's line: a socketpair, one end through the door, then the
 * hello on the other; with `take_table`, the process's descriptors of
 * emulated opens are those that the hello's reply lists. Under the lock:
 * another thread's call waits for the hello (or passes to the C library
 * before the program's first process has said it), and neither takes the
 * other's reply. */
__attribute__((noinline)) static void wire_connect(struct line *line, int take_table)
{
    int ends[2];
    if (SYS(SYS_socketpair, AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    struct wire_door note = {htole32(WIRE_DOOR), htole32(WIRE_VERSION)};
    struct iovec part = {&note, sizeof note};
    union {
        struct cmsghdr header;
        char space[CMSG_SPACE(sizeof(int))];
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr message = {
        .msg_iov = &part, .msg_iovlen = 1, .msg_control = control.space, .msg_controllen = sizeof control.space};
    struct cmsghdr *attached = CMSG_FIRSTHDR(&message);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(attached), &ends[1], sizeof(int));
    long sent;
    do
        sent = SYS(SYS_sendmsg, door, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    raw_close(ends[1]);
    if (sent < 0) {
        raw_close(ends[0]);
        return;
    }
    line->pid = wire_pid();
    line->channel = put_high(ends[0]);
    if (SYS(SYS_pipe2, line->copier, O_CLOEXEC) == 0) {
        line->copier[0] = put_high(line->copier[0]);
        line->copier[1] = put_high(line->copier[1]);
    }

    struct wire_request hello = {.kind = WIRE_HELLO, .a = WIRE_VERSION, .b = (uint64_t)line->pid};
    static struct wire_inherited inherited[WIRE_MOST_BYTES / sizeof(struct wire_inherited)];
    struct wire_reply reply = {0, 0, 0, 0, 0, 0};
    if (wire_send(line->channel, hello, NULL, 0) < 0 ||
        wire_receive(line->channel, &reply, inherited, sizeof inherited, NULL, 0) < 0) {
        raw_close(line->channel);
        line->channel = -1;
        return;
    }
    speed_millionths = reply.value ? reply.value : 1000000;
    nodes_emulated = reply.open;
    if (take_table)
        take_inherited(inherited, reply.size / sizeof inherited[0]);
    connected = 1;
}

static void close_line(struct line *line)
{
    for (int i = 0; i < 2; i++)
        if (line->copier[i] >= 0)
            raw_close(line->copier[i]);
    if (line->channel >= 0)
        raw_close(line->channel);
    *line = (struct line){0, -1, {-1, -1}};
}

static void before_fork(void) { wire_lock(); }

static void after_fork_in_parent(void) { wire_unlock(); }

/* The child has its parent's descriptors and table, but needs a line of its
 * own; the copies of its parent's are closed, so that panel-emu sees the
 * parent's end when it comes. */
static void after_fork_in_child(void)
{
    struct line *parents = current;
    if (connected) {
        if (parents != &own_line)
            close_line(parents);
        close_line(&own_line);
        wire_connect(&own_line, 1);
    }
    wire_unlock();
}

static void resolve_all(void)
{
#ifndef PANEL_EMU_WRAP
#define RESOLVE_ONE(result, name, parameters) RESOLVE(name);
    NEXT_FUNCTIONS(RESOLVE_ONE)
#undef RESOLVE_ONE
#endif
}

__attribute__((constructor)) static void start(void)
{
    const int saved = errno;
    resolve_all();
    const char *named = getenv(WIRE_DOOR_VARIABLE);
    if (named && *named) {
        char *end = NULL;
        const long fd = strtol(named, &end, 10);
        if (*end == '\0' && fd >= 0 && fd < 65536) {
            door = (int)fd;
            wire_lock();
            wire_connect(&own_line, 1);
            wire_unlock();
            pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
        }
    }
    errno = saved;
}

/* ---- Opens and closes ---- */

/* A new descriptor: of an emulated open, in the table (or refused where
 * the table ends); of anything else, out of it, whatever a close that
 * bypassed us left there. */
static int copied(int fd, const struct held *from)
{
    if (fd < 0)
        return fd;
    if (!from) {
        if (fd < TABLE_SIZE)
            table[fd].open = 0;
        return fd;
    }
    if (fd >= TABLE_SIZE) {
        raw_close(fd);
        errno = EMFILE;
        return -1;
    }
    table[fd] = *from;
    return fd;
}

static const char *const node_paths[WIRE_NODES] = {"/dev/vesk/lcd0", "/dev/urandom"};

/* The emulated node that `path` names, or -1. The path is read safely: a
 * pointer the program cannot read is passed on to the C library, which
 * answers it. */
static int node_named(const char *path)
{
    if (!connected)
        return -1;
    char start[16];
    for (int node = 0; node < WIRE_NODES; node++) {
        const size_t length = strlen(node_paths[node]) + 1;
        if (!(nodes_emulated & (1u << node)))
            continue;
        wire_lock();
        const int read_whole = wire_copy(start, path, length);
        wire_unlock();
        if (read_whole && memcmp(start, node_paths[node], length) == 0)
            return node;
    }
    return -1;
}

/* The flags that a descriptor's F_GETFL shows live with the socket, which
 * dup, fork and exec carry; the access mode lives in the table. */
__attribute__((noinline)) static void wire_take_flags(int fd, int flags)
{
    SYS(SYS_fcntl, fd, F_SETFL, flags & (O_APPEND | O_NONBLOCK));
}

static int open_node(int node, int flags)
{
    struct wire_request request = {.kind = WIRE_OPEN, .a = (uint64_t)node, .flags = wire_open_flags(flags)};
    struct wire_reply reply = {0, 0, 0, 0, 0, 0};
    int fd = -1;
    wire_lock();
    long failed = wire_send(current->channel, request, NULL, 0);
    if (failed >= 0)
        failed = wire_receive(current->channel, &reply, NULL, 0, &fd, flags & O_CLOEXEC);
    wire_unlock();
    if (failed < 0 || reply.result < 0) {
        if (fd >= 0)
            raw_close(fd);
        errno = failed < 0 ? (int)-failed : errno_of_wire(reply.error);
        return -1;
    }
    if (fd < 0 || fd >= TABLE_SIZE) {
        if (fd >= 0)
            raw_close(fd);
        errno = EMFILE;
        return -1;
    }
    wire_take_flags(fd, flags);
    table[fd] = (struct held){reply.open, request.flags, (uint32_t)node};
    return fd;
}

static int open_with_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

#define OPEN_BODY(name, path, flags, ...)                                                                         \
    RESOLVE(name);                                                                                                \
    const int node = node_named(path);                                                                            \
    if (node >= 0)                                                                                                \
        return open_node(node, flags);                                                                            \
    return copied(NEXT(name)(__VA_ARGS__), NULL);

#define OPEN_VARIADIC(name, path, flags, ...)                                                                     \
    mode_t mode = 0;                                                                                              \
    if (open_with_mode(flags)) {                                                                                  \
        va_list rest;                                                                                             \
        va_start(rest, flags);                                                                                    \
        mode = (mode_t)va_arg(rest, unsigned int);                                                                \
        va_end(rest);                                                                                             \
    }                                                                                                             \
    OPEN_BODY(name, path, flags, __VA_ARGS__, mode)

int INTERPOSE(open)(const char *path, int flags, ...) { OPEN_VARIADIC(open, path, flags, path, flags) }
int INTERPOSE(open64)(const char *path, int flags, ...) { OPEN_VARIADIC(open64, path, flags, path, flags) }
int INTERPOSE(__open_2)(const char *path, int flags) { OPEN_BODY(__open_2, path, flags, path, flags) }
int INTERPOSE(__open64_2)(const char *path, int flags) { OPEN_BODY(__open64_2, path, flags, path, flags) }

/* Only an absolute path names a node: a relative one is the directory's
 * business, and no emulated node is found through it. */
int INTERPOSE(openat)(int dirfd, const char *path, int flags, ...)
{
    OPEN_VARIADIC(openat, path, flags, dirfd, path, flags)
}
int INTERPOSE(openat64)(int dirfd, const char *path, int flags, ...)
{
    OPEN_VARIADIC(openat64, path, flags, dirfd, path, flags)
}
int INTERPOSE(__openat_2)(int dirfd, const char *path, int flags)
{
    OPEN_BODY(__openat_2, path, flags, dirfd, path, flags)
}
int INTERPOSE(__openat64_2)(int dirfd, const char *path, int flags)
{
    OPEN_BODY(__openat64_2, path, flags, dirfd, path, flags)
}
int INTERPOSE(creat)(const char *path, mode_t mode)
{
    OPEN_BODY(creat, path, O_CREAT | O_WRONLY | O_TRUNC, path, mode)
}
int INTERPOSE(creat64)(const char *path, mode_t mode)
{
    OPEN_BODY(creat64, path, O_CREAT | O_WRONLY | O_TRUNC, path, mode)
}

/* The notes around a close of a descriptor of an emulated open: panel-emu
 * records a close when the program's own close let the open's last copy
 * go, and a release when the end of a process did. */
static void note_close(uint32_t kind, uint32_t open)
{
    struct wire_request request = {.kind = kind, .open = open};
    const int saved = errno;
    wire_lock();
    wire_exchange(request, NULL, 0, NULL, 0, NULL);
    wire_unlock();
    errno = saved;
}

int INTERPOSE(close)(int fd)
{
    RESOLVE(close);
    if (is_ours(fd))
        return 0; /* the program's own descriptors are closed; ours stay */
    struct held *held = held_at(fd);
    if (!held)
        return NEXT(close)(fd);
    const uint32_t open = held->open;
    note_close(WIRE_CLOSING, open);
    const int result = NEXT(close)(fd);
    held->open = 0;
    note_close(WIRE_CLOSED, open);
    return result;
}

/* The descriptors from first to last but ours, in runs. */
static int close_runs(unsigned int first, unsigned int last, int flags)
{
    const struct line *mine = line_of(wire_pid());
    int ours[4] = {door, mine ? mine->channel : -1, mine ? mine->copier[0] : -1, mine ? mine->copier[1] : -1};
    int result = 0;
    unsigned int from = first;
    for (;;) {
        unsigned int next_own = last;
        int found = 0;
        for (int i = 0; i < 4; i++)
            if (ours[i] >= 0 && (unsigned int)ours[i] >= from && (unsigned int)ours[i] <= next_own) {
                next_own = (unsigned int)ours[i];
                found = 1;
            }
        if (!found || next_own > from)
            if (NEXT(close_range)(from, found ? next_own - 1 : last, flags) != 0)
                result = -1;
        if (!found || next_own == last)
            return result;
        from = next_own + 1;
    }
}

int INTERPOSE(close_range)(unsigned int first, unsigned int last, int flags)
{
    RESOLVE(close_range);
    if (first > last) {
        errno = EINVAL;
        return -1;
    }
    const int closing = !((unsigned int)flags & CLOSE_RANGE_CLOEXEC);
    const unsigned int end = last < TABLE_SIZE - 1 ? last : TABLE_SIZE - 1;
    if (closing)
        for (unsigned int fd = first; fd <= end; fd++)
            if (held_at((int)fd))
                note_close(WIRE_CLOSING, table[fd].open);
    const int result = close_runs(first, last, flags);
    if (closing)
        for (unsigned int fd = first; fd <= end; fd++)
            if (held_at((int)fd)) {
                const uint32_t open = table[fd].open;
                table[fd].open = 0;
                note_close(WIRE_CLOSED, open);
            }
    return result;
}

void INTERPOSE(closefrom)(int first)
{
    if (first >= 0)
        INTERPOSE(close_range)((unsigned int)first, ~0u, 0);
}

int INTERPOSE(dup)(int fd)
{
    RESOLVE(dup);
    const struct held *held = held_at(fd);
    const struct held copy = held ? *held : (struct held){0, 0, 0};
    return copied(NEXT(dup)(fd), held ? &copy : NULL);
}

/* The door's new number in the environment that a program run later
 * inherits: written over the old digits, with leading zeros, where it fits. */
static void rename_door(int fd)
{
    char *named = getenv(WIRE_DOOR_VARIABLE);
    if (!named)
        return;
    size_t width = strlen(named);
    for (int rest = fd; width > 0; rest /= 10)
        named[--width] = (char)('0' + rest % 10);
}

/* Moves our descriptor away from a number the program wants. */
static void make_room(int fd)
{
    struct line *mine = line_of(wire_pid());
    int none = -1;
    int *ours[4] = {&door, mine ? &mine->channel : &none, mine ? &mine->copier[0] : &none,
                    mine ? &mine->copier[1] : &none};
    for (int i = 0; i < 4; i++)
        if (*ours[i] == fd) {
            const long moved = SYS(SYS_fcntl, fd, i == 0 ? F_DUPFD : F_DUPFD_CLOEXEC, 900);
            if (moved >= 0) {
                raw_close(fd);
                *ours[i] = (int)moved;
                if (i == 0)
                    rename_door((int)moved);
            }
        }
}

static int duplicate_onto(int from, int to, int flags, int three)
{
    if (from == to)
        return three ? (errno = EINVAL, -1) : NEXT(dup2)(from, to);
    const struct held *held = held_at(from);
    const struct held copy = held ? *held : (struct held){0, 0, 0};
    struct held *replaced = held_at(to);
    const uint32_t closed = replaced ? replaced->open : 0;
    make_room(to);
    if (closed)
        note_close(WIRE_CLOSING, closed);
    const int result = three ? NEXT(dup3)(from, to, flags) : NEXT(dup2)(from, to);
    if (result >= 0 && closed)
        table[to].open = 0;
    if (closed)
        note_close(WIRE_CLOSED, closed);
    return copied(result, held ? &copy : NULL);
}

int INTERPOSE(dup2)(int from, int to)
{
    RESOLVE(dup2);
    RESOLVE(dup3);
    return duplicate_onto(from, to, 0, 0);
}

int INTERPOSE(dup3)(int from, int to, int flags)
{
    RESOLVE(dup2);
    RESOLVE(dup3);
    return duplicate_onto(from, to, flags, 1);
}

/* fcntl's argument is an int or a pointer, read as the C library reads it. */
#define FCNTL_BODY(name)                                                                                          \
    RESOLVE(name);                                                                                                \
    va_list rest;                                                                                                 \
    va_start(rest, command);                                                                                      \
    void *argument = va_arg(rest, void *);                                                                        \
    va_end(rest);                                                                                                 \
    const struct held *held = held_at(fd);                                                                        \
    const struct held copy = held ? *held : (struct held){0, 0, 0};                                               \
    const int result = NEXT(name)(fd, command, argument);                                                         \
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC)                                                         \
        return copied(result, held ? &copy : NULL);                                                               \
    if (command == F_GETFL && result >= 0 && held)                                                                \
        return (result & ~O_ACCMODE) | local_access_mode(copy.flags);                                             \
    return result;

int INTERPOSE(fcntl)(int fd, int command, ...) { FCNTL_BODY(fcntl) }
int INTERPOSE(fcntl64)(int fd, int command, ...) { FCNTL_BODY(fcntl64) }
int INTERPOSE(__fcntl_time64)(int fd, int command, ...) { FCNTL_BODY(__fcntl_time64) }

/* ---- Requests, writes and reads ---- */

struct known_request {
    uint32_t number;
    enum wire_argument form;
    uint32_t size;
};
#define KNOWN_REQUEST(number, form, size) {number, form, size},
static const struct known_request known_requests[] = {WIRE_REQUESTS(KNOWN_REQUEST)};
#undef KNOWN_REQUEST

/* The requests that the kernel answers itself for any descriptor, before
 * a driver sees them. */
static int kernel_request(unsigned long request)
{
    return request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC;
}

static int emulated_ioctl(const struct held *held, unsigned long request, void *argument)
{
    /* The kernel takes a request's number as 32 bits. */
    struct wire_request asked = {.kind = WIRE_IOCTL, .open = held->open, .a = (uint32_t)request};
    unsigned char bytes[8] = {0};
    size_t size = 0;
    wire_lock();
    for (size_t i = 0; i < sizeof known_requests / sizeof known_requests[0]; i++) {
        if (known_requests[i].number != asked.a || known_requests[i].form == WIRE_ARGUMENT_NONE)
            continue;
        size = known_requests[i].size;
        if (!readable(bytes, argument, size)) {
            asked.flags |= WIRE_UNREADABLE;
            size = 0;
        } else if (known_requests[i].form == WIRE_ARGUMENT_INT) {
            int32_t value;
            memcpy(&value, bytes, sizeof value);
            const uint32_t little = htole32((uint32_t)value);
            memcpy(bytes, &little, sizeof little);
        }
    }
    const long result = wire_exchange(asked, bytes, size, NULL, 0, NULL);
    wire_unlock();
    return (int)result;
}

#define IOCTL_BODY(name)                                                                                          \
    RESOLVE(name);                                                                                                \
    va_list rest;                                                                                                 \
    va_start(rest, request);                                                                                      \
    void *argument = va_arg(rest, void *);                                                                        \
    va_end(rest);                                                                                                 \
    const struct held *held = held_at(fd);                                                                        \
    if (!held || kernel_request(request))                                                                         \
        return NEXT(name)(fd, request, argument);                                                                 \
    return emulated_ioctl(held, request, argument);

int INTERPOSE(ioctl)(int fd, unsigned long request, ...) { IOCTL_BODY(ioctl) }
int INTERPOSE(__ioctl_time64)(int fd, unsigned long request, ...) { IOCTL_BODY(__ioctl_time64) }

/* One write as the driver gets it: at most WIRE_MOST_BYTES of it. */
static ssize_t emulated_write(const struct held *held, uint32_t call, const void *bytes, size_t count,
                              int64_t offset)
{
    const size_t size = count < WIRE_MOST_BYTES ? count : WIRE_MOST_BYTES;
    struct wire_request asked = {
        .kind = WIRE_WRITE, .open = held->open, .call = call, .a = size, .b = (uint64_t)offset};
    wire_lock();
    /* The bytes go through the pipe first: whether they can be read is the
     * kernel's to say, and qemu's sendmsg would send a shorter message. */
    const int whole = size == 0 || wire_copy(bounce, bytes, size);
    if (!whole)
        asked.flags |= WIRE_UNREADABLE;
    const long result = wire_exchange(asked, bounce, whole ? size : 0, NULL, 0, NULL);
    wire_unlock();
    return (ssize_t)result;
}

/* One read as the driver gets it. The destination is tried first (its
 * bytes copied out and back), so that panel-emu knows before it answers
 * whether the read can be given. */
static ssize_t emulated_read(const struct held *held, uint32_t call, void *into, size_t count, int64_t offset)
{
    const size_t size = count < WIRE_MOST_BYTES ? count : WIRE_MOST_BYTES;
    struct wire_request asked = {
        .kind = WIRE_READ, .open = held->open, .call = call, .a = size, .b = (uint64_t)offset};
    wire_lock();
    if (size && !(wire_copy(bounce, into, size) && wire_copy(into, bounce, size)))
        asked.flags |= WIRE_UNWRITABLE;
    struct wire_reply reply = {0, 0, 0, 0, 0, 0};
    const long result = wire_exchange(asked, NULL, 0, bounce, size, &reply);
    if (result > 0)
        memcpy(into, bounce, reply.size);
    wire_unlock();
    return (ssize_t)result;
}

/* The program's iovec array, read safely a few at a time. */
enum { IOV_BATCH = 64, IOV_MOST = 1024 };

typedef ssize_t (*segment_call)(const struct held *, uint32_t, void *, size_t, int64_t);

static ssize_t write_segment(const struct held *held, uint32_t call, void *bytes, size_t count, int64_t offset)
{
    return emulated_write(held, call, bytes, count, offset);
}

/* A vectored call as the kernel makes it for a driver without write_iter
 * or read_iter: one call of the driver per segment, stopping at the first
 * error or short one. */
static ssize_t each_segment(const struct held *held, uint32_t call, const struct iovec *vector, int count,
                            int64_t offset, segment_call segment)
{
    if (count < 0 || count > IOV_MOST) {
        errno = EINVAL;
        return -1;
    }
    ssize_t done = 0;
    for (int first = 0; first < count; first += IOV_BATCH) {
        struct iovec batch[IOV_BATCH];
        const int n = count - first < IOV_BATCH ? count - first : IOV_BATCH;
        wire_lock();
        const int got = wire_copy(batch, vector + first, (size_t)n * sizeof batch[0]);
        wire_unlock();
        if (!got) {
            errno = EFAULT;
            return done ? done : -1;
        }
        for (int i = 0; i < n; i++) {
            if (batch[i].iov_len == 0)
                continue;
            const ssize_t r = segment(held, call, batch[i].iov_base, batch[i].iov_len, offset);
            if (r < 0)
                return done ? done : -1;
            done += r;
            if ((size_t)r != batch[i].iov_len)
                return done;
        }
    }
    return done;
}

ssize_t INTERPOSE(write)(int fd, const void *bytes, size_t count)
{
    RESOLVE(write);
    const struct held *held = held_at(fd);
    return held ? emulated_write(held, WIRE_CALL_WRITE, bytes, count, 0) : NEXT(write)(fd, bytes, count);
}

ssize_t INTERPOSE(writev)(int fd, const struct iovec *vector, int count)
{
    RESOLVE(writev);
    const struct held *held = held_at(fd);
    return held ? each_segment(held, WIRE_CALL_WRITEV, vector, count, 0, write_segment)
                : NEXT(writev)(fd, vector, count);
}

#define PWRITE_BODY(name)                                                                                         \
    RESOLVE(name);                                                                                                \
    const struct held *held = held_at(fd);                                                                        \
    return held ? emulated_write(held, WIRE_CALL_PWRITE, bytes, count, (int64_t)offset)                           \
                : NEXT(name)(fd, bytes, count, offset);

ssize_t INTERPOSE(pwrite)(int fd, const void *bytes, size_t count, off_t offset){PWRITE_BODY(pwrite)} ssize_t
    INTERPOSE(pwrite64)(int fd, const void *bytes, size_t count, off64_t offset){PWRITE_BODY(pwrite64)}

/* An offset of -1 makes pwritev2 and preadv2 a plain writev or readv. */
#define VECTORED_BODY(name, call, plain_call, segment, pass_on)                                                   \
    RESOLVE(name);                                                                                                \
    const struct held *held = held_at(fd);                                                                        \
    if (!held)                                                                                                    \
        return NEXT(name) pass_on;                                                                                \
    return each_segment(held, offset == -1 ? plain_call : call, vector, count, (int64_t)offset, segment);

ssize_t INTERPOSE(pwritev)(int fd, const struct iovec *vector, int count,
                           off_t offset){VECTORED_BODY(pwritev, WIRE_CALL_PWRITEV, WIRE_CALL_PWRITEV,
                                                       write_segment, (fd, vector, count, offset))} ssize_t
    INTERPOSE(pwritev64)(int fd, const struct iovec *vector, int count,
                         off64_t offset){VECTORED_BODY(pwritev64, WIRE_CALL_PWRITEV, WIRE_CALL_PWRITEV,
                                                       write_segment, (fd, vector, count, offset))} ssize_t
    INTERPOSE(pwritev2)(int fd, const struct iovec *vector, int count, off_t offset,
                        int flags){VECTORED_BODY(pwritev2, WIRE_CALL_PWRITEV, WIRE_CALL_WRITEV, write_segment,
                                                 (fd, vector, count, offset, flags))} ssize_t
    INTERPOSE(pwritev64v2)(int fd, const struct iovec *vector, int count, off64_t offset,
                           int flags){VECTORED_BODY(pwritev64v2, WIRE_CALL_PWRITEV, WIRE_CALL_WRITEV,
                                                    write_segment, (fd, vector, count, offset, flags))}

ssize_t INTERPOSE(read)(int fd, void *into, size_t count)
{
    RESOLVE(read);
    const struct held *held = held_at(fd);
    return held ? emulated_read(held, WIRE_CALL_READ, into, count, 0) : NEXT(read)(fd, into, count);
}

ssize_t INTERPOSE(__read_chk)(int fd, void *into, size_t count, size_t size)
{
    RESOLVE(__read_chk);
    const struct held *held = held_at(fd);
    /* A read past the buffer is the C library's to refuse, as it does. */
    if (!held || count > size)
        return NEXT(__read_chk)(fd, into, count, size);
    return emulated_read(held, WIRE_CALL_READ, into, count, 0);
}

ssize_t INTERPOSE(readv)(int fd, const struct iovec *vector, int count)
{
    RESOLVE(readv);
    const struct held *held = held_at(fd);
    return held ? each_segment(held, WIRE_CALL_READV, vector, count, 0, emulated_read)
                : NEXT(readv)(fd, vector, count);
}

#define PREAD_BODY(name, pass_on)                                                                                 \
    RESOLVE(name);                                                                                                \
    const struct held *held = held_at(fd);                                                                        \
    if (!held)                                                                                                    \
        return NEXT(name) pass_on;                                                                                \
    return emulated_read(held, WIRE_CALL_PREAD, into, count, (int64_t)offset);

ssize_t INTERPOSE(pread)(int fd, void *into, size_t count,
                         off_t offset){PREAD_BODY(pread, (fd, into, count, offset))} ssize_t
    INTERPOSE(pread64)(int fd, void *into, size_t count,
                       off64_t offset){PREAD_BODY(pread64, (fd, into, count, offset))} ssize_t
    INTERPOSE(__pread_chk)(int fd, void *into, size_t count, off_t offset, size_t size)
{
    if (count > size) {
        RESOLVE(__pread_chk);
        return NEXT(__pread_chk)(fd, into, count, offset, size);
    }
    PREAD_BODY(__pread_chk, (fd, into, count, offset, size))
}
ssize_t INTERPOSE(__pread64_chk)(int fd, void *into, size_t count, off64_t offset, size_t size)
{
    if (count > size) {
        RESOLVE(__pread64_chk);
        return NEXT(__pread64_chk)(fd, into, count, offset, size);
    }
    PREAD_BODY(__pread64_chk, (fd, into, count, offset, size))
}

ssize_t INTERPOSE(preadv)(int fd, const struct iovec *vector, int count, off_t offset){
    VECTORED_BODY(preadv, WIRE_CALL_PREADV, WIRE_CALL_PREADV, emulated_read, (fd, vector, count, offset))} ssize_t
    INTERPOSE(preadv64)(int fd, const struct iovec *vector, int count,
                        off64_t offset){VECTORED_BODY(preadv64, WIRE_CALL_PREADV, WIRE_CALL_PREADV, emulated_read,
                                                      (fd, vector, count, offset))} ssize_t
    INTERPOSE(preadv2)(int fd, const struct iovec *vector, int count, off_t offset,
                       int flags){VECTORED_BODY(preadv2, WIRE_CALL_PREADV, WIRE_CALL_READV, emulated_read,
                                                (fd, vector, count, offset, flags))} ssize_t
    INTERPOSE(preadv64v2)(int fd, const struct iovec *vector, int count, off64_t offset, int flags)
{
    VECTORED_BODY(preadv64v2, WIRE_CALL_PREADV, WIRE_CALL_READV, emulated_read, (fd, vector, count, offset, flags))
}

/* A call that the record names and panel-emu answers, with nothing to
 * carry: a seek, a mapping. */
static long emulated_call(const struct held *held, uint32_t call, uint64_t a, uint64_t b)
{
    struct wire_request asked = {.kind = WIRE_CALL, .open = held->open, .call = call, .a = a, .b = b};
    wire_lock();
    const long result = wire_exchange(asked, NULL, 0, NULL, 0, NULL);
    wire_unlock();
    return result;
}

off_t INTERPOSE(lseek)(int fd, off_t offset, int whence)
{
    RESOLVE(lseek);
    const struct held *held = held_at(fd);
    return held ? (off_t)emulated_call(held, WIRE_CALL_LSEEK, (uint64_t)(int64_t)offset, (uint64_t)whence)
                : NEXT(lseek)(fd, offset, whence);
}

off64_t INTERPOSE(lseek64)(int fd, off64_t offset, int whence)
{
    RESOLVE(lseek64);
    const struct held *held = held_at(fd);
    return held ? (off64_t)emulated_call(held, WIRE_CALL_LSEEK, (uint64_t)offset, (uint64_t)whence)
                : NEXT(lseek64)(fd, offset, whence);
}

/* The panel has no mapping: panel-emu says why, and nothing is mapped. */
static void *emulated_mmap(const struct held *held, size_t length, int protection, int flags)
{
    const uint64_t bits = ((protection & PROT_READ) ? WIRE_PROT_READ : 0) |
                          ((protection & PROT_WRITE) ? WIRE_PROT_WRITE : 0) |
                          ((flags & MAP_TYPE) == MAP_SHARED ? WIRE_MAP_SHARED : 0);
    if (emulated_call(held, WIRE_CALL_MMAP, length, bits) >= 0)
        errno = ENODEV;
    return MAP_FAILED;
}

#define MMAP_BODY(name)                                                                                           \
    RESOLVE(name);                                                                                                \
    const struct held *held = (flags & MAP_ANONYMOUS) ? NULL : held_at(fd);                                       \
    if (!held)                                                                                                    \
        return NEXT(name)(address, length, protection, flags, fd, offset);                                        \
    return emulated_mmap(held, length, protection, flags);

void *INTERPOSE(mmap)(void *address, size_t length, int protection, int flags, int fd, off_t offset)
{
    MMAP_BODY(mmap)
}
void *INTERPOSE(mmap64)(void *address, size_t length, int protection, int flags, int fd, off64_t offset)
{
    MMAP_BODY(mmap64)
}

/* ---- Sleeps ---- */

enum { BILLION = 1000000000 };

/* Tells panel-emu of a sleep as the program asked for it. */
static void note_sleep(uint32_t which, uint64_t nanoseconds, uint64_t clock)
{
    if (!connected)
        return;
    struct wire_request asked = {.kind = WIRE_SLEEP, .call = which, .a = nanoseconds, .b = clock};
    const int saved = errno;
    wire_lock();
    wire_exchange(asked, NULL, 0, NULL, 0, NULL);
    wire_unlock();
    errno = saved;
}

/* Sleeps for `nanoseconds` of the program's time, which passes
 * speed_millionths / 1000000 times as fast as ours, with the system call
 * itself (past a faked clock's wrappers, which would scale it again). On
 * an interruption *left holds what is left of the program's time. */
static int sleep_for(clockid_t clock, uint64_t nanoseconds, uint64_t *left)
{
    const double real = (double)nanoseconds * 1e6 / (double)speed_millionths;
    const double longest = (double)((1ull << (sizeof(time_t) * 8 - 2)) - 1) * BILLION;
    const uint64_t ours = real < longest ? (uint64_t)real : (uint64_t)longest;
    struct timespec asked = {(time_t)(ours / BILLION), (long)(ours % BILLION)}, remaining = {0, 0};
    if (SYS(SYS_clock_nanosleep, clock, 0, &asked, &remaining) == 0)
        return 0;
    const int error = errno;
    if (left) {
        const double rest =
            ((double)remaining.tv_sec * BILLION + (double)remaining.tv_nsec) * (double)speed_millionths / 1e6;
        *left = rest < (double)nanoseconds ? (uint64_t)rest : nanoseconds;
    }
    return error;
}

unsigned int INTERPOSE(sleep)(unsigned int seconds)
{
    note_sleep(WIRE_SLEEP_SLEEP, (uint64_t)seconds * BILLION, CLOCK_REALTIME);
    uint64_t left = 0;
    if (sleep_for(CLOCK_REALTIME, (uint64_t)seconds * BILLION, &left) == 0)
        return 0;
    return (unsigned int)((left + BILLION - 1) / BILLION);
}

int INTERPOSE(usleep)(useconds_t microseconds)
{
    note_sleep(WIRE_SLEEP_USLEEP, (uint64_t)microseconds * 1000, CLOCK_REALTIME);
    const int error = sleep_for(CLOCK_REALTIME, (uint64_t)microseconds * 1000, NULL);
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

/* A duration the kernel takes: seconds not negative, nanoseconds below a
 * billion. */
static int duration_valid(int64_t seconds, int64_t nanoseconds)
{
    return seconds >= 0 && nanoseconds >= 0 && nanoseconds < BILLION;
}

static uint64_t nanoseconds_of(int64_t seconds, int64_t nanoseconds)
{
    return (uint64_t)seconds * BILLION + (uint64_t)nanoseconds;
}

/* The program's clock now, as the program reads it (a faked clock's
 * wrappers, or qemu's, included), with a 64-bit time_t on every machine. */
static int program_now(clockid_t clock, uint64_t *nanoseconds)
{
#if __TIMESIZE == 32
    struct timespec64 now;
    if (__clock_gettime64(clock, &now) != 0)
        return -1;
#else
    struct timespec now;
    if (clock_gettime(clock, &now) != 0)
        return -1;
#endif
    *nanoseconds = nanoseconds_of((int64_t)now.tv_sec, (int64_t)now.tv_nsec);
    return 0;
}

/* nanosleep and a relative clock_nanosleep, whatever the width of their
 * timespec: the error number, or 0. */
static int relative_sleep(uint32_t which, clockid_t clock, int64_t seconds, int64_t nanoseconds, uint64_t *left)
{
    if (!duration_valid(seconds, nanoseconds))
        return EINVAL;
    note_sleep(which, nanoseconds_of(seconds, nanoseconds), (uint64_t)clock);
    return sleep_for(clock, nanoseconds_of(seconds, nanoseconds), left);
}

/* Reads a timespec the program gave; 0 when it cannot be read. */
#define READ_DURATION(type, from, seconds, nanoseconds)                                                           \
    type duration_;                                                                                               \
    wire_lock();                                                                                                  \
    const int read_ = wire_copy(&duration_, from, sizeof duration_);                                              \
    wire_unlock();                                                                                                \
    const int64_t seconds = read_ ? (int64_t)duration_.tv_sec : 0;                                                \
    const int64_t nanoseconds = read_ ? (int64_t)duration_.tv_nsec : 0;

#define GIVE_LEFT(type, into, left)                                                                               \
    if (into) {                                                                                                   \
        type rest_;                                                                                               \
        memset(&rest_, 0, sizeof rest_);                                                                          \
        rest_.tv_sec = (time_t)((left) / BILLION);                                                                \
        rest_.tv_nsec = (long)((left) % BILLION);                                                                 \
        wire_lock();                                                                                              \
        wire_copy(into, &rest_, sizeof rest_);                                                                    \
        wire_unlock();                                                                                            \
    }

/* nanosleep and clock_nanosleep, for the timespec of the machine's time_t
 * and for the 64-bit one of a 32-bit machine's time64 names. */
#define NANOSLEEP(name, type)                                                                                     \
    int INTERPOSE(name)(const type *asked, type *left)                                                            \
    {                                                                                                             \
        READ_DURATION(type, asked, seconds, nanoseconds)                                                          \
        if (!read_) {                                                                                             \
            errno = EFAULT;                                                                                       \
            return -1;                                                                                            \
        }                                                                                                         \
        uint64_t rest = 0;                                                                                        \
        const int error = relative_sleep(WIRE_SLEEP_NANOSLEEP, CLOCK_REALTIME, seconds, nanoseconds, &rest);      \
        if (error == 0)                                                                                           \
            return 0;                                                                                             \
        if (error == EINTR)                                                                                       \
            GIVE_LEFT(type, left, rest)                                                                           \
        errno = error;                                                                                            \
        return -1;                                                                                                \
    }

/* A sleep until an instant of the program's clock: what is left of the
 * program's time until then, slept as a relative sleep is. */
#define CLOCK_NANOSLEEP(name, type)                                                                               \
    int INTERPOSE(name)(clockid_t clock, int flags, const type *asked, type *left)                                \
    {                                                                                                             \
        READ_DURATION(type, asked, seconds, nanoseconds)                                                          \
        if (!read_)                                                                                               \
            return EFAULT;                                                                                        \
        if (flags & TIMER_ABSTIME) {                                                                              \
            if (!duration_valid(seconds, nanoseconds))                                                            \
                return EINVAL;                                                                                    \
            const uint64_t until = nanoseconds_of(seconds, nanoseconds);                                          \
            note_sleep(WIRE_SLEEP_CLOCK_UNTIL, until, (uint64_t)clock);                                           \
            uint64_t now = 0;                                                                                     \
            if (program_now(clock, &now) != 0)                                                                    \
                return errno;                                                                                     \
            return now < until ? sleep_for(clock, until - now, NULL) : 0;                                         \
        }                                                                                                         \
        uint64_t rest = 0;                                                                                        \
        const int error = relative_sleep(WIRE_SLEEP_CLOCK_NANOSLEEP, clock, seconds, nanoseconds, &rest);         \
        if (error == EINTR)                                                                                       \
            GIVE_LEFT(type, left, rest)                                                                           \
        return error;                                                                                             \
    }

NANOSLEEP(nanosleep, struct timespec)
CLOCK_NANOSLEEP(clock_nanosleep, struct timespec)
#if __TIMESIZE == 32
NANOSLEEP(__nanosleep64, struct timespec64)
CLOCK_NANOSLEEP(__clock_nanosleep_time64, struct timespec64)
#endif
