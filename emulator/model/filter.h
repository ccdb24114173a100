// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The seccomp filter that the program runs under: the system calls that
// panel-emu is told of (SECCOMP_RET_USER_NOTIF), each one held until
// panel-emu answers it or lets the kernel make it. Everything else is
// allowed in the filter itself, at no cost. It is installed in the
// program's process between the fork and the exec, and what the kernel can
// do for panel-emu is asked of it once, before the first program starts.
#pragma once

#include <linux/filter.h>

#include <optional>
#include <string>
#include <vector>

namespace emu {

// What this kernel gives panel-emu beyond seccomp's user notification.
struct SeccompAbilities {
    // SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV (Linux 5.19): a call that
    // panel-emu has taken is not broken off by a signal that does not kill.
    bool killable_wait = false;
    // SECCOMP_ADDFD_FLAG_SEND (Linux 5.14): a descriptor given to the
    // program answers its open at once.
    bool addfd_sends = false;
};

// The abilities, asked of the kernel once (a short process of panel-emu's
// installs a filter of its own); none, and why not in `why`, when panel-emu
// cannot run a program here: no user notification, no
// SECCOMP_IOCTL_NOTIF_ADDFD (Linux 5.9), no pidfd_getfd, or the program's
// memory closed to panel-emu (Yama's ptrace_scope 2 or 3).
std::optional<SeccompAbilities> seccomp_abilities(std::string &why);

class Filter {
public:
    explicit Filter(bool killable_wait);

    // In the program's process, after the fork and just before the exec:
    // only system calls. Forbids new privileges, installs the filter and
    // sends its listener over `socket` (a message of an int, 0, with the
    // listener attached; or the errno, without). Returns false when it could
    // not, and the program is not to run.
    bool install_and_send(int socket) const noexcept;

private:
    std::vector<sock_filter> program_;
    unsigned int flags_;
};

// The listener (or -1) that a process sent over `socket`, and the value
// sent with it (the program's: 0, or the errno of its failure); -1 and
// -EPIPE when it sent nothing.
int receive_listener(int socket, int &value);

}  // namespace emu
