// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A preload for bartime's tests. With PANEL_CLOCK_UNREADABLE set, the
// wall clock cannot be read: clock_gettime(CLOCK_REALTIME) fails with
// EOVERFLOW, as a 32-bit clock does past 2038. Either way each sleep is
// noted on standard error ("sleep N") before it begins, so that a test
// knows when a pass is over.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

template <class F> F next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec *now)
{
    if (clock == CLOCK_REALTIME && getenv("PANEL_CLOCK_UNREADABLE")) {
        errno = EOVERFLOW;
        return -1;
    }
    static const auto real = next<int (*)(clockid_t, struct timespec *)>("clock_gettime");
    return real(clock, now);
}

extern "C" unsigned int sleep(unsigned int seconds)
{
    char note[32];
    const int len = snprintf(note, sizeof note, "sleep %u\n", seconds);
    // Its own system call: another preload may wrap write.
    syscall(SYS_write, 2, note, static_cast<size_t>(len));
    static const auto real = next<unsigned int (*)(unsigned int)>("sleep");
    return real(seconds);
}
