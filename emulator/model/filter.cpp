// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "filter.h"

#include "descriptor.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace emu {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_X86_64;
// x32's calls come in on x86-64's entry with this bit in their number.
constexpr std::uint32_t x32_bit = 0x40000000;
#elif defined(__aarch64__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t x32_bit = 0;
#else
constexpr std::uint32_t own_arch = 0;  // none that the filter knows the calls of
constexpr std::uint32_t x32_bit = 0;
#endif

// The calls panel-emu is told of, whatever their descriptor: the opens (of
// the nodes' paths), the calls that a node's driver answers or the kernel
// refuses before it (the positioned ones and the seeks among them, which
// the nodes take; the preload's tunnel is a pwrite64), the closes (the
// trace's close or release), the sleeps (the trace's sleep lines),
// epoll_ctl (refused for an O_PATH stand-in) and the stats of a descriptor
// (a node's shows its own device number): fstat here, newfstatat and statx
// below, with AT_EMPTY_PATH only.
const long told[] = {
#ifdef SYS_open
    SYS_open,   SYS_creat,       SYS_dup2,
#endif
#ifdef SYS_fstat
    SYS_fstat,
#endif
    SYS_openat, SYS_openat2,     SYS_read,     SYS_readv,     SYS_preadv2,         SYS_pread64,   SYS_preadv,
    SYS_write,  SYS_writev,      SYS_pwritev2, SYS_pwrite64,  SYS_pwritev,         SYS_lseek,     SYS_ioctl,
    SYS_close,  SYS_close_range, SYS_dup3,     SYS_nanosleep, SYS_clock_nanosleep, SYS_epoll_ctl,
};

sock_filter statement(unsigned short code, unsigned int k) { return BPF_STMT(code, k); }

sock_filter jump(unsigned short code, unsigned int k, unsigned char if_true, unsigned char if_false)
{
    return BPF_JUMP(code, k, if_true, if_false);
}

constexpr unsigned int notify = SECCOMP_RET_USER_NOTIF, allow = SECCOMP_RET_ALLOW;

// The low half of a call's argument `i` (its flags).
constexpr unsigned int low_half(std::size_t i)
{
    return static_cast<unsigned int>(offsetof(seccomp_data, args) + 8 * i +
                                     (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4));
}

// Told of call `nr` when its argument `flags` has AT_EMPTY_PATH, allowed
// otherwise; any other call goes on to what follows.
void told_with_empty_path(std::vector<sock_filter> &p, long nr, std::size_t flags)
{
    p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(nr), 0, 4));
    p.push_back(statement(BPF_LD | BPF_W | BPF_ABS, low_half(flags)));
    p.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1));
    p.push_back(statement(BPF_RET | BPF_K, notify));
    p.push_back(statement(BPF_RET | BPF_K, allow));
}

std::vector<sock_filter> program()
{
    std::vector<sock_filter> p;
    // Another architecture's entry (i386's int 0x80 on x86-64) is allowed:
    // its numbers are other calls' here.
    p.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, own_arch, 1, 0));
    p.push_back(statement(BPF_RET | BPF_K, allow));
    p.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (x32_bit) {
        p.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, x32_bit, 0, 1));
        p.push_back(statement(BPF_RET | BPF_K, allow));
    }
    for (long nr : told) {
        p.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(nr), 0, 1));
        p.push_back(statement(BPF_RET | BPF_K, notify));
    }
    told_with_empty_path(p, SYS_newfstatat, 3);
    told_with_empty_path(p, SYS_statx, 2);
    p.push_back(statement(BPF_RET | BPF_K, allow));
    return p;
}

long seccomp(unsigned int operation, unsigned int flags, const std::vector<sock_filter> &p)
{
    // The kernel only reads the program.
    sock_fprog whole{static_cast<unsigned short>(p.size()), const_cast<sock_filter *>(p.data())};
    return syscall(SYS_seccomp, operation, flags, &whole);
}

// Installs `p` with a listener, new privileges forbidden first (which a
// filter needs without CAP_SYS_ADMIN): the listener, or -1 with errno set.
int install(const std::vector<sock_filter> &p, unsigned int flags)
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return static_cast<int>(seccomp(SECCOMP_SET_MODE_FILTER, flags, p));
}

// An ADDFD on a listener that has no notification: a kernel that knows it
// (and its flags) answers ENOENT, for no such notification.
bool addfd_known(int listener, int fd, unsigned int flags)
{
    seccomp_notif_addfd add{};
    add.id = 0;
    add.flags = flags;
    add.srcfd = static_cast<unsigned int>(fd);
    return ioctl(listener, SECCOMP_IOCTL_NOTIF_ADDFD, &add) != 0 && errno == ENOENT;
}

// The probe's child: installs a filter that allows everything, with a
// listener (killable waits first, then without), sends it with 1 (killable)
// or 2 (not), or -errno without, and waits for its parent to be done.
[[noreturn]] void probe_child(int socket)
{
    const std::vector<sock_filter> p = {statement(BPF_RET | BPF_K, allow)};
    int listener = install(p, SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV);
    const bool killable = listener >= 0;
    if (!killable)
        listener = install(p, SECCOMP_FILTER_FLAG_NEW_LISTENER);
    send_descriptor(socket, listener < 0 ? -errno : killable ? 1 : 2, listener);
    char done;
    while (recv(socket, &done, 1, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
}

// What panel-emu does to the program's processes, tried on the probe's
// child: a descriptor given (ADDFD), its memory read, a descriptor of its
// lent (pidfd_getfd). Empty when all of it works.
std::string what_fails(pid_t child, int listener, int child_socket, SeccompAbilities &a)
{
    static volatile char marker = 'v';
    a.addfd_sends = addfd_known(listener, child_socket, SECCOMP_ADDFD_FLAG_SEND);
    if (!a.addfd_sends && !addfd_known(listener, child_socket, 0))
        return "the kernel cannot give a program a descriptor (SECCOMP_IOCTL_NOTIF_ADDFD, Linux 5.9)";
    char byte = 0;
    iovec ours{&byte, 1}, theirs{const_cast<char *>(&marker), 1};
    if (process_vm_readv(child, &ours, 1, &theirs, 1, 0) != 1 || byte != 'v')
        return std::string("the program's memory is closed to panel-emu (") + std::strerror(errno) +
               "; is Yama's kernel.yama.ptrace_scope 2 or 3?)";
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    const int lent = pidfd < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, child_socket, 0));
    const int error = errno;
    for (int fd : {lent, pidfd})
        if (fd >= 0)
            close(fd);
    if (lent < 0)
        return std::string("the kernel cannot lend panel-emu a program's descriptor (pidfd_getfd, Linux 5.6): ") +
               std::strerror(error);
    return "";
}

std::optional<SeccompAbilities> probe(std::string &why)
{
    if (own_arch == 0) {
        why = "panel-emu's filter knows the system calls of x86-64 and AArch64 only";
        return std::nullopt;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        why = std::string("socketpair: ") + std::strerror(errno);
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);  // its parent's close of it is the child's word to end
        probe_child(ends[1]);
    }
    std::optional<SeccompAbilities> found;
    int value = 0;
    const int listener = child < 0 ? -1 : receive_listener(ends[0], value);
    if (child < 0) {
        why = std::string("fork: ") + std::strerror(errno);
    } else if (listener < 0) {
        why = std::string("the kernel gives no seccomp user notification (Linux 5.0): ") +
              std::strerror(value < 0 ? -value : EPIPE);
    } else {
        SeccompAbilities a;
        a.killable_wait = value == 1;
        why = what_fails(child, listener, ends[1], a);
        if (why.empty())
            found = a;
        close(listener);
    }
    for (int fd : ends)
        close(fd);
    while (child > 0 && waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return found;
}

}  // namespace

std::optional<SeccompAbilities> seccomp_abilities(std::string &why)
{
    static std::string reason;
    static const std::optional<SeccompAbilities> abilities = probe(reason);
    why = reason;
    return abilities;
}

Filter::Filter(bool killable_wait)
    : program_(program()),
      flags_(SECCOMP_FILTER_FLAG_NEW_LISTENER | (killable_wait ? SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV : 0))
{
}

bool Filter::install_and_send(int socket) const noexcept
{
    const int listener = install(program_, flags_);
    // The listener is close-on-exec: the program never holds it.
    return send_descriptor(socket, listener < 0 ? errno : 0, listener) && listener >= 0;
}

int receive_listener(int socket, int &value) { return receive_descriptor(socket, value); }

}  // namespace emu
