// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A preload for bartime's tests. With PANEL_CLOCK_UNREADABLE set, the
// wall clock cannot be read: clock_gettime(CLOCK_REALTIME) fails with
// EOVERFLOW, as a 32-bit clock does past 2038.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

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
