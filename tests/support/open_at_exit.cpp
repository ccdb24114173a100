// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A preload that, when the process it is loaded into exits, lists into the
// file PANEL_OPEN_AT_EXIT names every descriptor still open on a panel node
// or a random source: a program that ends must have closed them itself.
//
// It makes its own system calls: other preloads (umockdev's) wrap open,
// readlink and write, and see the devices under the testbed's paths.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool ends_with(const char *text, const char *end)
{
    const size_t n = strlen(text), m = strlen(end);
    return n >= m && strcmp(text + n - m, end) == 0;
}

// The devices a program of the box opens; under umockdev their paths lie
// in the testbed, so only their ends are compared.
bool watched(const char *target)
{
    return ends_with(target, "/dev/vesk/lcd0") || ends_with(target, "/dev/urandom");
}

__attribute__((destructor)) void list_open_devices()
{
    const char *log = getenv("PANEL_OPEN_AT_EXIT");
    if (!log)
        return;
    const int out =
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out < 0)
        return;
    for (int fd = 0; fd < 1024; fd++) {
        if (fd == out)
            continue;
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const long n = syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (!watched(target))
            continue;
        char line[4200];
        const int len = snprintf(line, sizeof line, "%d %s\n", fd, target);
        if (len > 0)
            syscall(SYS_write, out, line,
                    static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1);
    }
    syscall(SYS_close, out);
}

}  // namespace
