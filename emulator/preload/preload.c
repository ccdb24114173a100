/*
 * SPDX-FileCopyrightText: 2026 The vesk-panel authors
 * SPDX-License-Identifier: MIT
 *
 * The program's preload: loaded into every program that panel-emu runs
 * (built for the host, and for each box target, whose programs run under
 * qemu-user). The program's calls on the emulated nodes reach panel-emu
 * without it, through panel-emu's seccomp filter; the preload adds what the
 * system calls do not say:
 *
 * - the C library's sleep calls as the program made them (sleep 10, usleep
 *   80000), told through the tunnel (tunnel.h) just before their system
 *   call, and, under --speed, slept that many times sooner; alarm,
 *   setitimer and timer_settime scaled alike;
 * - for a box program, its ioctls, which qemu-user keeps to itself when it
 *   does not know the request, carried through the tunnel;
 * - its hello, by which panel-emu knows that a box program's preload loaded.
 *
 * It is C and the C library alone, and allocates nothing: it shares the
 * program's process. It is built without _FILE_OFFSET_BITS and _TIME_BITS
 * and defines the time64 names of a 32-bit machine itself, since
 * interposition goes by name. At the program's own speed each sleep is
 * the C library's own call (or the next preload's: libfaketime's, for
 * --time), so that what it returns is what the C library returns.
 *
 * Built with PANEL_EMU_WRAP, the same code is the --wrap form for a
 * statically linked box program: __wrap_NAME for each call, passing on to
 * __real_NAME. Built with PANEL_EMU_GUEST (a box target's), it carries the
 * program's ioctls too.
 */
/* Whatever the build's flags say: this file's names are the C library's
 * own, and a 64-bit file or time macro would rename them. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include "tunnel.h"

#include <endian.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#ifndef PANEL_EMU_WRAP
#include <dlfcn.h>
#endif
#ifdef PANEL_EMU_GUEST
#include <linux/fs.h>
#endif

/* A 32-bit machine's 64-bit time records, as its C library's time64 names
 * take them. */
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
struct timeval64 {
    int64_t tv_sec;
    int64_t tv_usec;
};
struct itimerval64 {
    struct timeval64 it_interval, it_value;
};
struct itimerspec64 {
    struct timespec64 it_interval, it_value;
};
int __nanosleep64(const struct timespec64 *asked, struct timespec64 *left);
int __clock_nanosleep_time64(clockid_t clock, int flags, const struct timespec64 *asked, struct timespec64 *left);
int __clock_gettime64(clockid_t clock, struct timespec64 *now);
int __setitimer64(int which, const struct itimerval64 *value, struct itimerval64 *old);
int __getitimer64(int which, struct itimerval64 *value);
int __timer_settime64(timer_t timer, int flags, const struct itimerspec64 *value, struct itimerspec64 *old);
int __ioctl_time64(int fd, unsigned long request, ...);

/* ---- How the calls are reached and passed on ---- */

#ifdef PANEL_EMU_WRAP
/* A __real_NAME is the C library's NAME where the link wraps NAME, and is
 * never called where it does not (nothing calls __wrap_NAME then): weak, so
 * that a link may wrap only the names its program uses. */
#define INTERPOSE(name) __wrap_##name
#define NEXT(name) __real_##name
#define PAST_FAKED_CLOCK(name) __real_##name
#define DEFINE_NEXT(result, name, parameters) __attribute__((weak)) result __real_##name parameters;
#define RESOLVE(name) ((void)0)
#define RESOLVE_IN_LIBC(name) ((void)0)
#else
#define INTERPOSE(name) name
#define NEXT(name) next_##name
#define PAST_FAKED_CLOCK(name) next_##name
#define DEFINE_NEXT(result, name, parameters) static result(*next_##name) parameters;
#define RESOLVE(name) resolve((void **)&next_##name, RTLD_NEXT, #name)
/* The C library's own, past libfaketime's, which would scale it again. */
#define RESOLVE_IN_LIBC(name) resolve((void **)&next_##name, c_library(), #name)

static void *c_library(void)
{
    static void *handle;
    if (!handle)
        handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return handle ? handle : RTLD_NEXT;
}

/* The function of that name in `where` (the next preload, or the C
 * library). */
static void resolve(void **next, void *where, const char *name)
{
    if (*next)
        return;
    /* dlsym gives an object pointer; C has no cast from it to a function's. */
    void *symbol = dlsym(where, name);
    memcpy(next, &symbol, sizeof symbol);
}
#endif

/* clang-format off */
#define NEXT_FUNCTIONS(X)                                                                                   \
    X(unsigned int, sleep, (unsigned int))                                                                  \
    X(int, usleep, (useconds_t))                                                                            \
    X(int, nanosleep, (const struct timespec *, struct timespec *))                                         \
    X(int, __nanosleep64, (const struct timespec64 *, struct timespec64 *))                                 \
    X(int, clock_nanosleep, (clockid_t, int, const struct timespec *, struct timespec *))                   \
    X(int, __clock_nanosleep_time64, (clockid_t, int, const struct timespec64 *, struct timespec64 *))     \
    X(unsigned int, alarm, (unsigned int))                                                                  \
    X(int, setitimer, (__itimer_which_t, const struct itimerval *, struct itimerval *))                     \
    X(int, __setitimer64, (int, const struct itimerval64 *, struct itimerval64 *))                          \
    X(int, getitimer, (__itimer_which_t, struct itimerval *))                                               \
    X(int, __getitimer64, (int, struct itimerval64 *))                                                      \
    X(int, timer_settime, (timer_t, int, const struct itimerspec *, struct itimerspec *))                   \
    X(int, __timer_settime64, (timer_t, int, const struct itimerspec64 *, struct itimerspec64 *))
#define GUEST_NEXT_FUNCTIONS(X)                                                                             \
    X(int, ioctl, (int, unsigned long, ...))                                                                \
    X(int, __ioctl_time64, (int, unsigned long, ...))
/* clang-format on */
NEXT_FUNCTIONS(DEFINE_NEXT)
#ifdef PANEL_EMU_GUEST
GUEST_NEXT_FUNCTIONS(DEFINE_NEXT)
#endif

/* The marker that tells panel-emu a static program carries the preload. */
__attribute__((used)) const char panel_emu_front_end[] = TUNNEL_MARKER;

/* ---- The tunnel ---- */

static int greeted;                          /* the hello was said: 1 answered, -1 not */
static uint64_t speed_millionths = 1000000u; /* the program's speed */

/* The tunnel's one system call; named so that a stack shows it (strace
 * tells the preload's talk from the program's calls by it). */
__attribute__((noinline)) static long tunnel_call(int fd, const void *buffer, size_t size, uint32_t word,
                                                  uint32_t low)
{
    return (long)pwrite64(fd, buffer, size, (off64_t)((uint64_t)word << 32 | low));
}

/* A tunnel call that leaves the program's errno as it was: 0, or the
 * errno it failed with. */
static int tell(const void *buffer, size_t size, uint32_t low)
{
    const int saved = errno;
    const int failed = tunnel_call(-1, buffer, size, TUNNEL_TAG, low) < 0 ? errno : 0;
    errno = saved;
    return failed;
}

/* Whether panel-emu is there, told by its answer to the hello: said from
 * the constructor, or at the first call that needs it when that comes
 * earlier (from the program's .preinit_array, before any library's
 * constructor). */
static int present(void)
{
    if (!greeted) {
        struct tunnel_hello hello = {htole32(TUNNEL_VERSION), 0, 0};
        const int answered = tell(&hello, sizeof hello, TUNNEL_HELLO) == 0;
        const uint64_t speed = le64toh(hello.speed_millionths);
        if (answered && speed)
            speed_millionths = speed;
        greeted = answered ? 1 : -1;
    }
    return greeted > 0;
}

__attribute__((constructor)) static void start(void) { present(); }

static int at_own_speed(void) { return !present() || speed_millionths == 1000000u; }

/* Whether `size` bytes at `at` can be read: asked of panel-emu (or of qemu
 * for it), so that a bad pointer of the program's is the kernel's to
 * answer, not a crash in here. */
static int readable(const void *at, size_t size) { return present() && tell(at, size, TUNNEL_PROBE) == 0; }

/* Tells panel-emu of the sleep that the thread's next system call makes,
 * as the program asked for it: 0, or EFAULT when `asked` cannot be read
 * (the C library's call answers that). */
static int tell_sleep(enum tunnel_sleep which, const void *asked, size_t size)
{
    if (!present())
        return 0;
    return tell(asked, size, TUNNEL_SLEEP | (uint32_t)which << 8) == EFAULT ? EFAULT : 0;
}

/* The interposers call the C library's own functions, which may come back
 * to another name of ours (a static program's --wrap form wraps the C
 * library's own calls too: its sleep calls __nanosleep64): only the
 * program's own, outermost call is told of and scaled. */
static __thread int inside __attribute__((tls_model("initial-exec")));

#define OUTERMOST(type, here, next)                                                                               \
    do {                                                                                                          \
        if (inside)                                                                                               \
            return next;                                                                                          \
        inside = 1;                                                                                               \
        const type result_ = here;                                                                                \
        inside = 0;                                                                                               \
        return result_;                                                                                           \
    } while (0)

/* ---- Time at the program's speed ---- */

enum { BILLION = 1000000000, MILLION = 1000000 };

/* An amount of time, as the kernel's records split it. */
struct span {
    int64_t seconds;
    int64_t nanoseconds;
};

/* `t` of the program's time in ours (`to_ours`), or ours in the
 * program's: the program's passes speed_millionths / 1000000 times as fast.
 * Never 0 for a time that is not (a timer of 0 is no timer). */
static struct span scaled(struct span t, int to_ours)
{
    const long double factor =
        to_ours ? (long double)MILLION / (long double)speed_millionths : (long double)speed_millionths / MILLION;
    const long double whole = ((long double)t.seconds + (long double)t.nanoseconds / BILLION) * factor;
    const long double longest = (long double)INT64_MAX;
    struct span out = {0, 0};
    if (whole >= longest) {
        out.seconds = INT64_MAX;
        out.nanoseconds = BILLION - 1;
        return out;
    }
    out.seconds = (int64_t)whole;
    out.nanoseconds = (int64_t)((whole - (long double)out.seconds) * BILLION);
    if (out.nanoseconds >= BILLION)
        out.nanoseconds = BILLION - 1;
    if (out.seconds == 0 && out.nanoseconds == 0 && (t.seconds || t.nanoseconds))
        out.nanoseconds = 1;
    return out;
}

/* The kernel's own record of a time, 64-bit on every machine. */
struct kernel_timespec {
    int64_t tv_sec;
    int64_t tv_nsec;
};

/* A relative sleep of `t` of the program's time on `clock`, with the
 * system call itself (past a faked clock's wrappers): 0, or the error; on
 * an interruption *left (when given) is the program's time that was left. */
static int sleep_scaled(clockid_t clock, struct span t, struct span *left)
{
    const struct span ours = scaled(t, 1);
    long failed;
#ifdef SYS_clock_nanosleep_time64
    struct kernel_timespec asked = {ours.seconds, ours.nanoseconds}, rest = {0, 0};
    failed = syscall(SYS_clock_nanosleep_time64, clock, 0, &asked, &rest);
#else
    struct timespec asked = {(time_t)ours.seconds, (long)ours.nanoseconds}, rest = {0, 0};
    failed = syscall(SYS_clock_nanosleep, clock, 0, &asked, &rest);
#endif
    if (failed == 0)
        return 0;
    const int error = errno;
    if (left) {
        const struct span remaining = {(int64_t)rest.tv_sec, (int64_t)rest.tv_nsec};
        *left = scaled(remaining, 0);
        if (left->seconds > t.seconds || (left->seconds == t.seconds && left->nanoseconds > t.nanoseconds))
            *left = t;
    }
    return error;
}

/* The program's clock now, as the program reads it (a faked clock's
 * wrappers, or qemu's, included). */
static int program_now(clockid_t clock, struct span *now)
{
#if __TIMESIZE == 32
    struct timespec64 t;
    if (__clock_gettime64(clock, &t) != 0)
        return errno;
#else
    struct timespec t;
    if (clock_gettime(clock, &t) != 0)
        return errno;
#endif
    now->seconds = (int64_t)t.tv_sec;
    now->nanoseconds = (int64_t)t.tv_nsec;
    return 0;
}

/* A sleep until an instant of the program's clock: what is left of the
 * program's time until then, slept as a relative sleep. */
static int sleep_until_scaled(clockid_t clock, struct span until)
{
    struct span now = {0, 0};
    const int failed = program_now(clock, &now);
    if (failed)
        return failed;
    struct span wait = {until.seconds - now.seconds, until.nanoseconds - now.nanoseconds};
    if (wait.nanoseconds < 0) {
        wait.nanoseconds += BILLION;
        wait.seconds--;
    }
    if (wait.seconds < 0)
        return 0;
    return sleep_scaled(clock, wait, NULL);
}

/* A duration the kernel takes: seconds not negative, nanoseconds below a
 * billion. */
static int valid(struct span t) { return t.seconds >= 0 && t.nanoseconds >= 0 && t.nanoseconds < BILLION; }

/* The CPU clocks count the program's work, which no speed changes. */
static int scaled_clock(clockid_t clock)
{
    return clock >= 0 && clock != CLOCK_PROCESS_CPUTIME_ID && clock != CLOCK_THREAD_CPUTIME_ID;
}

/* ---- Sleeps ---- */

static unsigned int sleep_here(unsigned int seconds)
{
    const struct timespec64 asked = {.tv_sec = seconds};
    tell_sleep(TUNNEL_SLEEP_SLEEP, &asked, sizeof asked);
    if (at_own_speed())
        return NEXT(sleep)(seconds);
    const struct span t = {seconds, 0};
    struct span left = {0, 0};
    if (sleep_scaled(CLOCK_REALTIME, t, &left) != EINTR)
        return 0;
    /* The whole seconds left, as the C library's sleep gives them. */
    return (unsigned int)left.seconds;
}

unsigned int INTERPOSE(sleep)(unsigned int seconds)
{
    RESOLVE(sleep);
    OUTERMOST(unsigned int, sleep_here(seconds), NEXT(sleep)(seconds));
}

static int usleep_here(useconds_t microseconds)
{
    const struct timespec64 asked = {.tv_sec = microseconds / MILLION,
                                     .tv_nsec = (int32_t)(microseconds % MILLION * 1000)};
    tell_sleep(TUNNEL_SLEEP_USLEEP, &asked, sizeof asked);
    if (at_own_speed())
        return NEXT(usleep)(microseconds);
    const struct span t = {asked.tv_sec, asked.tv_nsec};
    const int failed = sleep_scaled(CLOCK_REALTIME, t, NULL);
    if (!failed)
        return 0;
    errno = failed;
    return -1;
}

int INTERPOSE(usleep)(useconds_t microseconds)
{
    RESOLVE(usleep);
    OUTERMOST(int, usleep_here(microseconds), NEXT(usleep)(microseconds));
}

/* nanosleep, once its timespec has been read: 0, or -1 with errno set. */
static int nanosleep_scaled(struct span t, struct span *left)
{
    const int failed = valid(t) ? sleep_scaled(CLOCK_MONOTONIC, t, left) : EINVAL;
    if (!failed)
        return 0;
    errno = failed;
    return -1;
}

static int nanosleep_here(const struct timespec *asked, struct timespec *left)
{
    if (tell_sleep(TUNNEL_SLEEP_NANOSLEEP, asked, sizeof *asked) || at_own_speed())
        return NEXT(nanosleep)(asked, left);
    const struct span t = {asked->tv_sec, asked->tv_nsec};
    struct span rest = {0, 0};
    const int result = nanosleep_scaled(t, &rest);
    if (result && errno == EINTR && left) {
        left->tv_sec = (time_t)rest.seconds;
        left->tv_nsec = (long)rest.nanoseconds;
    }
    return result;
}

int INTERPOSE(nanosleep)(const struct timespec *asked, struct timespec *left)
{
    RESOLVE(nanosleep);
    OUTERMOST(int, nanosleep_here(asked, left), NEXT(nanosleep)(asked, left));
}

static int nanosleep64_here(const struct timespec64 *asked, struct timespec64 *left)
{
    if (tell_sleep(TUNNEL_SLEEP_NANOSLEEP, asked, sizeof *asked) || at_own_speed())
        return NEXT(__nanosleep64)(asked, left);
    const struct span t = {asked->tv_sec, asked->tv_nsec};
    struct span rest = {0, 0};
    const int result = nanosleep_scaled(t, &rest);
    if (result && errno == EINTR && left) {
        left->tv_sec = rest.seconds;
        left->tv_nsec = (int32_t)rest.nanoseconds;
    }
    return result;
}

int INTERPOSE(__nanosleep64)(const struct timespec64 *asked, struct timespec64 *left)
{
    RESOLVE(__nanosleep64);
    OUTERMOST(int, nanosleep64_here(asked, left), NEXT(__nanosleep64)(asked, left));
}

/* clock_nanosleep, once its timespec has been read: 0 or the error. */
static int clock_nanosleep_scaled(clockid_t clock, int flags, struct span t, struct span *left)
{
    if (!valid(t))
        return EINVAL;
    if (flags & TIMER_ABSTIME)
        return sleep_until_scaled(clock, t);
    return sleep_scaled(clock, t, left);
}

/* Whether a clock_nanosleep, told of, is slept here rather than by the C
 * library: the C library refuses a thread's CPU clock itself, with no
 * system call to tell of, and answers a timespec it cannot read; the CPU
 * clocks are never scaled. */
static int told_and_scaled(clockid_t clock, int flags, const void *asked, size_t size)
{
    if (clock == CLOCK_THREAD_CPUTIME_ID)
        return 0;
    const enum tunnel_sleep which =
        (flags & TIMER_ABSTIME) ? TUNNEL_SLEEP_CLOCK_UNTIL : TUNNEL_SLEEP_CLOCK_NANOSLEEP;
    return tell_sleep(which, asked, size) == 0 && !at_own_speed() && scaled_clock(clock);
}

static int clock_nanosleep_here(clockid_t clock, int flags, const struct timespec *asked, struct timespec *left)
{
    if (!told_and_scaled(clock, flags, asked, sizeof *asked))
        return NEXT(clock_nanosleep)(clock, flags, asked, left);
    const struct span t = {asked->tv_sec, asked->tv_nsec};
    struct span rest = {0, 0};
    const int failed = clock_nanosleep_scaled(clock, flags, t, &rest);
    if (failed == EINTR && left && !(flags & TIMER_ABSTIME)) {
        left->tv_sec = (time_t)rest.seconds;
        left->tv_nsec = (long)rest.nanoseconds;
    }
    return failed;
}

int INTERPOSE(clock_nanosleep)(clockid_t clock, int flags, const struct timespec *asked, struct timespec *left)
{
    RESOLVE(clock_nanosleep);
    OUTERMOST(int, clock_nanosleep_here(clock, flags, asked, left),
              NEXT(clock_nanosleep)(clock, flags, asked, left));
}

static int clock_nanosleep_time64_here(clockid_t clock, int flags, const struct timespec64 *asked,
                                       struct timespec64 *left)
{
    if (!told_and_scaled(clock, flags, asked, sizeof *asked))
        return NEXT(__clock_nanosleep_time64)(clock, flags, asked, left);
    const struct span t = {asked->tv_sec, asked->tv_nsec};
    struct span rest = {0, 0};
    const int failed = clock_nanosleep_scaled(clock, flags, t, &rest);
    if (failed == EINTR && left && !(flags & TIMER_ABSTIME)) {
        left->tv_sec = rest.seconds;
        left->tv_nsec = (int32_t)rest.nanoseconds;
    }
    return failed;
}

int INTERPOSE(__clock_nanosleep_time64)(clockid_t clock, int flags, const struct timespec64 *asked,
                                        struct timespec64 *left)
{
    RESOLVE(__clock_nanosleep_time64);
    OUTERMOST(int, clock_nanosleep_time64_here(clock, flags, asked, left),
              NEXT(__clock_nanosleep_time64)(clock, flags, asked, left));
}

/* ---- Timers, at the program's speed ---- */

static struct timeval timeval_of(struct span t)
{
    const struct timeval v = {(time_t)t.seconds, (suseconds_t)((t.nanoseconds + 999) / 1000)};
    return v;
}

static struct span span_of_timeval(int64_t seconds, int64_t microseconds)
{
    const struct span t = {seconds, microseconds * 1000};
    return t;
}

/* An interval timer of the program's time as ours, or ours as the
 * program's. */
static struct itimerval itimerval_scaled(int64_t interval_s, int64_t interval_us, int64_t value_s,
                                         int64_t value_us, int to_ours)
{
    const struct itimerval v = {timeval_of(scaled(span_of_timeval(interval_s, interval_us), to_ours)),
                                timeval_of(scaled(span_of_timeval(value_s, value_us), to_ours))};
    return v;
}

/* The kernel's setitimer with a timer of the program's time: 0, or -1 with
 * errno set; *was (when given) is the timer before, in ours. */
static int arm_scaled(int which, const struct itimerval *value, struct itimerval *was)
{
    const struct itimerval ours = itimerval_scaled(value->it_interval.tv_sec, value->it_interval.tv_usec,
                                                   value->it_value.tv_sec, value->it_value.tv_usec, 1);
    return (int)syscall(SYS_setitimer, which, &ours, was);
}

static void unscale_itimerval(struct itimerval *v)
{
    *v = itimerval_scaled(v->it_interval.tv_sec, v->it_interval.tv_usec, v->it_value.tv_sec, v->it_value.tv_usec,
                          0);
}

/* Only the real-time timer counts the program's time. */
static int timer_scaled(int which) { return which == ITIMER_REAL && !at_own_speed(); }

static unsigned int alarm_here(unsigned int seconds)
{
    if (at_own_speed())
        return NEXT(alarm)(seconds);
    const struct itimerval value = {{0, 0}, {(time_t)seconds, 0}};
    struct itimerval was;
    if (arm_scaled(ITIMER_REAL, &value, &was) != 0)
        return 0;
    unscale_itimerval(&was);
    /* The seconds that were left, rounded as the kernel's alarm rounds
     * them: never 0 for an alarm that was still set. */
    unsigned int left = (unsigned int)was.it_value.tv_sec;
    if (was.it_value.tv_usec >= 500000 || (left == 0 && was.it_value.tv_usec > 0))
        left++;
    return left;
}

unsigned int INTERPOSE(alarm)(unsigned int seconds)
{
    RESOLVE(alarm);
    OUTERMOST(unsigned int, alarm_here(seconds), NEXT(alarm)(seconds));
}

static int setitimer_here(__itimer_which_t which, const struct itimerval *value, struct itimerval *old)
{
    if (!timer_scaled((int)which) || !readable(value, sizeof *value))
        return NEXT(setitimer)(which, value, old);
    if (arm_scaled((int)which, value, old) != 0)
        return -1;
    if (old)
        unscale_itimerval(old);
    return 0;
}

int INTERPOSE(setitimer)(__itimer_which_t which, const struct itimerval *value, struct itimerval *old)
{
    RESOLVE(setitimer);
    OUTERMOST(int, setitimer_here(which, value, old), NEXT(setitimer)(which, value, old));
}

static int getitimer_here(__itimer_which_t which, struct itimerval *value)
{
    if (!timer_scaled((int)which))
        return NEXT(getitimer)(which, value);
    if (syscall(SYS_getitimer, (int)which, value) != 0)
        return -1;
    unscale_itimerval(value);
    return 0;
}

int INTERPOSE(getitimer)(__itimer_which_t which, struct itimerval *value)
{
    RESOLVE(getitimer);
    OUTERMOST(int, getitimer_here(which, value), NEXT(getitimer)(which, value));
}

static struct itimerval64 itimerval64_of(const struct itimerval *v)
{
    const struct itimerval64 wide = {{v->it_interval.tv_sec, v->it_interval.tv_usec},
                                     {v->it_value.tv_sec, v->it_value.tv_usec}};
    return wide;
}

static int setitimer64_here(int which, const struct itimerval64 *value, struct itimerval64 *old)
{
    if (!timer_scaled(which) || !readable(value, sizeof *value))
        return NEXT(__setitimer64)(which, value, old);
    const struct itimerval ours = itimerval_scaled(value->it_interval.tv_sec, value->it_interval.tv_usec,
                                                   value->it_value.tv_sec, value->it_value.tv_usec, 1);
    struct itimerval was;
    if (syscall(SYS_setitimer, which, &ours, &was) != 0)
        return -1;
    if (old) {
        unscale_itimerval(&was);
        *old = itimerval64_of(&was);
    }
    return 0;
}

int INTERPOSE(__setitimer64)(int which, const struct itimerval64 *value, struct itimerval64 *old)
{
    RESOLVE(__setitimer64);
    OUTERMOST(int, setitimer64_here(which, value, old), NEXT(__setitimer64)(which, value, old));
}

static int getitimer64_here(int which, struct itimerval64 *value)
{
    if (!timer_scaled(which))
        return NEXT(__getitimer64)(which, value);
    struct itimerval now;
    if (syscall(SYS_getitimer, which, &now) != 0)
        return -1;
    unscale_itimerval(&now);
    *value = itimerval64_of(&now);
    return 0;
}

int INTERPOSE(__getitimer64)(int which, struct itimerval64 *value)
{
    RESOLVE(__getitimer64);
    OUTERMOST(int, getitimer64_here(which, value), NEXT(__getitimer64)(which, value));
}

/* A POSIX timer's relative times are scaled; an instant (TIMER_ABSTIME) of
 * a faked clock is libfaketime's to place. */
static struct span span_of(int64_t seconds, int64_t nanoseconds)
{
    const struct span t = {seconds, nanoseconds};
    return t;
}

static int timer_settime_here(timer_t timer, int flags, const struct itimerspec *value, struct itimerspec *old)
{
    if (at_own_speed() || (flags & TIMER_ABSTIME) || !readable(value, sizeof *value))
        return PAST_FAKED_CLOCK(timer_settime)(timer, flags, value, old);
    const struct span interval = scaled(span_of(value->it_interval.tv_sec, value->it_interval.tv_nsec), 1);
    const struct span first = scaled(span_of(value->it_value.tv_sec, value->it_value.tv_nsec), 1);
    const struct itimerspec ours = {{(time_t)interval.seconds, (long)interval.nanoseconds},
                                    {(time_t)first.seconds, (long)first.nanoseconds}};
    if (PAST_FAKED_CLOCK(timer_settime)(timer, flags, &ours, old) != 0)
        return -1;
    if (old) {
        const struct span was_interval = scaled(span_of(old->it_interval.tv_sec, old->it_interval.tv_nsec), 0);
        const struct span was_value = scaled(span_of(old->it_value.tv_sec, old->it_value.tv_nsec), 0);
        old->it_interval.tv_sec = (time_t)was_interval.seconds;
        old->it_interval.tv_nsec = (long)was_interval.nanoseconds;
        old->it_value.tv_sec = (time_t)was_value.seconds;
        old->it_value.tv_nsec = (long)was_value.nanoseconds;
    }
    return 0;
}

int INTERPOSE(timer_settime)(timer_t timer, int flags, const struct itimerspec *value, struct itimerspec *old)
{
    RESOLVE_IN_LIBC(timer_settime);
    OUTERMOST(int, timer_settime_here(timer, flags, value, old),
              PAST_FAKED_CLOCK(timer_settime)(timer, flags, value, old));
}

static int timer_settime64_here(timer_t timer, int flags, const struct itimerspec64 *value,
                                struct itimerspec64 *old)
{
    if (at_own_speed() || (flags & TIMER_ABSTIME) || !readable(value, sizeof *value))
        return PAST_FAKED_CLOCK(__timer_settime64)(timer, flags, value, old);
    const struct span interval = scaled(span_of(value->it_interval.tv_sec, value->it_interval.tv_nsec), 1);
    const struct span first = scaled(span_of(value->it_value.tv_sec, value->it_value.tv_nsec), 1);
    struct itimerspec64 ours;
    memset(&ours, 0, sizeof ours);
    ours.it_interval.tv_sec = interval.seconds;
    ours.it_interval.tv_nsec = (int32_t)interval.nanoseconds;
    ours.it_value.tv_sec = first.seconds;
    ours.it_value.tv_nsec = (int32_t)first.nanoseconds;
    if (PAST_FAKED_CLOCK(__timer_settime64)(timer, flags, &ours, old) != 0)
        return -1;
    if (old) {
        const struct span was_interval = scaled(span_of(old->it_interval.tv_sec, old->it_interval.tv_nsec), 0);
        const struct span was_value = scaled(span_of(old->it_value.tv_sec, old->it_value.tv_nsec), 0);
        old->it_interval.tv_sec = was_interval.seconds;
        old->it_interval.tv_nsec = (int32_t)was_interval.nanoseconds;
        old->it_value.tv_sec = was_value.seconds;
        old->it_value.tv_nsec = (int32_t)was_value.nanoseconds;
    }
    return 0;
}

int INTERPOSE(__timer_settime64)(timer_t timer, int flags, const struct itimerspec64 *value,
                                 struct itimerspec64 *old)
{
    RESOLVE_IN_LIBC(__timer_settime64);
    OUTERMOST(int, timer_settime64_here(timer, flags, value, old),
              PAST_FAKED_CLOCK(__timer_settime64)(timer, flags, value, old));
}

/* ---- A box program's requests ---- */

#ifdef PANEL_EMU_GUEST
/* The requests that the kernel answers for any file before a driver sees
 * them: qemu-user knows them, and makes them on the host. */
static int kernel_request(unsigned long request)
{
    static const unsigned long requests[] = {FIOCLEX, FIONCLEX, FIONBIO, FIOASYNC,     FIOQSIZE,     FIFREEZE,
                                             FITHAW,  FIGETBSZ, FICLONE, FICLONERANGE, FIDEDUPERANGE};
    for (size_t i = 0; i < sizeof requests / sizeof requests[0]; i++)
        if (requests[i] == request)
            return 1;
    return 0;
}

/* The size of what the driver's request's argument points to; 0 for any
 * other request. */
static size_t argument_size(unsigned long request)
{
#define REQUEST_SIZE(number, form, size)                                                                          \
    if (request == (number))                                                                                      \
        return (size);
    TUNNEL_REQUESTS(REQUEST_SIZE)
#undef REQUEST_SIZE
    return 0;
}

/* The request through the tunnel: its answer, or TUNNEL_NOT_MINE for a
 * descriptor that is no emulated node's, which the C library's ioctl is
 * then for. */
static long tunnelled_ioctl(int fd, unsigned long request, void *argument)
{
    if (kernel_request(request) || !present())
        return TUNNEL_NOT_MINE;
    const int saved = errno;
    /* The kernel takes a request's number as 32 bits. */
    const long answer = tunnel_call(fd, argument, argument_size(request), TUNNEL_IOCTL, (uint32_t)request);
    if (answer == TUNNEL_NOT_MINE)
        errno = saved;
    return answer;
}

int INTERPOSE(ioctl)(int fd, unsigned long request, ...)
{
    RESOLVE(ioctl);
    va_list rest;
    va_start(rest, request);
    void *argument = va_arg(rest, void *);
    va_end(rest);
    const long answer = tunnelled_ioctl(fd, request, argument);
    return answer == TUNNEL_NOT_MINE ? NEXT(ioctl)(fd, request, argument) : (int)answer;
}

int INTERPOSE(__ioctl_time64)(int fd, unsigned long request, ...)
{
    RESOLVE(__ioctl_time64);
    va_list rest;
    va_start(rest, request);
    void *argument = va_arg(rest, void *);
    va_end(rest);
    const long answer = tunnelled_ioctl(fd, request, argument);
    return answer == TUNNEL_NOT_MINE ? NEXT(__ioctl_time64)(fd, request, argument) : (int)answer;
}
#endif
