// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "process.h"

#include "fake_clock.h"
#include "leftovers.h"
#include "names.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace emu {

namespace {

using Clock = std::chrono::steady_clock;

// After SIGKILL, how long what was ended may take to be gone.
constexpr std::chrono::milliseconds after_kill(1000);
// How often a process group that cannot be waited for is looked at while
// it is being ended: only while a run ends, and only when the program
// left something running in its group.
constexpr std::chrono::milliseconds group_look(10);

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

ExitStatus decode(int status)
{
    if (WIFEXITED(status))
        return {WEXITSTATUS(status), 0};
    return {-1, WTERMSIG(status)};
}

// The one way panel-emu ends what it ends: SIGTERM, then SIGKILL for what
// is still there once the grace has passed. `send(signal)` sends the signal
// to all of it and says whether any of it was there to take it;
// `gone_by(deadline)` waits until all of it is gone or the deadline has
// passed, and says whether it is gone. Only calls that are safe after a
// fork of a process with threads, for the watchdog.
template <class Send, class GoneBy> void end_in_order(Send send, GoneBy gone_by)
{
    if (!send(SIGTERM) || gone_by(Clock::now() + grace))
        return;
    send(SIGKILL);
    gone_by(Clock::now() + after_kill);
}

// Waits until `gone` holds or the deadline passes, looking every
// group_look: for a process group, which no descriptor stands for.
template <class Gone> bool looked_at_until(Clock::time_point deadline, Gone gone)
{
    const timespec pause{0, std::chrono::duration_cast<std::chrono::nanoseconds>(group_look).count()};
    while (!gone() && Clock::now() < deadline)
        nanosleep(&pause, nullptr);
    return gone();
}

// pidfds through their system calls: glibc 2.36's header for its own
// wrappers lacks C linkage, and older C libraries have none.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int signal_by_pidfd(int pidfd, int signal)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

bool group_gone(pid_t group) { return kill(-group, 0) != 0 && errno == ESRCH; }

// How long until the deadline, for poll: 0 once it has passed.
int milliseconds_until(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// The watchdog: a small process of panel-emu's that ends the program's
// whole process group once panel-emu is gone, however it went (even by
// SIGKILL): it holds the reading end of a pipe whose other end only
// panel-emu holds, and the pipe's end is its signal. Only calls that are
// safe after a fork of a process with threads.
// The program's seccomp listener, which panel-emu sends the watchdog over
// `watched` once it has it, or -1; returns at the end of `watched`, when
// panel-emu is gone.
int listener_until_the_end(int watched)
{
    int listener = -1, value = 0;
    for (;;) {
        const int fd = receive_descriptor(watched, value);
        if (fd >= 0) {
            if (listener >= 0)
                close(listener);
            listener = fd;
        } else if (value == -EPIPE) {
            return listener;
        }
    }
}

// Waits until the group is gone or the deadline has passed, letting the
// kernel make every call that the program's filter tells of meanwhile:
// with panel-emu gone, its processes end as they would without it, their
// files written, their pauses slept.
bool let_through_until(Clock::time_point deadline, pid_t group, int listener)
{
    for (;;) {
        if (group_gone(group))
            return true;
        const int left = milliseconds_until(deadline);
        if (left == 0)
            return false;
        pollfd p{listener, POLLIN, 0};
        const int look = static_cast<int>(group_look.count());
        if (poll(&p, 1, left < look ? left : look) <= 0 || !(p.revents & POLLIN))
            continue;
        // Room for a kernel's notification that is larger than ours, zeroed
        // as the kernel asks.
        union {
            seccomp_notif told;
            char room[512];
        } got{};
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &got) != 0)
            continue;
        union {
            seccomp_notif_resp answer;
            char room[512];
        } reply{};
        seccomp_notif_resp &answer = reply.answer;
        answer.id = got.told.id;
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &reply);
    }
}

// The watchdog: once panel-emu is gone, however it went (even by
// SIGKILL), it ends the program's group, SIGTERM and then SIGKILL, and
// removes the temporaries that panel-emu left.
[[noreturn]] void watch(int pipe, pid_t group)
{
    const pid_t panel_emu = getppid();
    setsid();  // no terminal's signals reach it
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP})
        signal(sig, SIG_IGN);
    const int watched = pipe < 3 ? fcntl(pipe, F_DUPFD, 3) : pipe;
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++)
        dup2(null, fd);
    // Nothing else of panel-emu's stays open but the folders that its
    // temporaries are in, which it holds open and removes them from.
    leftovers::close_all_but(watched);
    const int listener = listener_until_the_end(watched);
    end_in_order([group](int sig) { return kill(-group, sig) == 0; },
                 [group, listener](Clock::time_point deadline) {
                     if (listener >= 0)
                         return let_through_until(deadline, group, listener);
                     return looked_at_until(deadline, [group] { return group_gone(group); });
                 });
    // A panel-emu that is gone (killed, even by SIGKILL) left its
    // temporaries: removed here. One that still runs removes its own.
    if (getppid() != panel_emu)
        leftovers::remove_all();
    _exit(0);
}

// What the program gets of us: the default disposition of every signal
// (we ignore SIGPIPE) and no blocked signals.
void default_signals()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; sig++)
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the program's process, after the fork: only calls that are safe after
// a fork of a process with threads.
[[noreturn]] void become_program(const Launch &launch, char *const argv[], char *const env[], int go,
                                 int exec_told)
{
    // Its own process group, so that a Ctrl-C reaches panel-emu, which
    // ends the program itself, and so that the whole group can be ended.
    setpgid(0, 0);
    default_signals();
    for (const auto &[from, to] : launch.descriptors)
        if (dup2(from, to) < 0)
            _exit(127);
    char byte = 0;
    ssize_t got;
    do
        got = read(go, &byte, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1)
        _exit(127);  // panel-emu is gone, or has no watchdog
    if (launch.faked_clock)
        remove_own_faketime_files();
    if (launch.before_exec && !launch.before_exec())
        _exit(125);
    execve(argv[0], argv, env);
    const int error = errno;
    ssize_t told = ::write(exec_told, &error, sizeof error);
    (void)told;
    _exit(127);
}

struct Pipe {
    Descriptor read, write;
};

Pipe make_pipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

// The watchdog's line, which also carries a descriptor: a pipe would not.
Pipe make_socket_pair()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair: " + std::string(std::strerror(errno)));
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

// A process of ours to end, by its pidfd: a pid of a process that has
// ended may be another's by the time it is signalled; a pidfd is only
// ever its own.
struct Holder {
    pid_t pid;
    Descriptor pidfd;
    bool gone = false;
};

// Waits until every holder has ended, or the deadline has passed; those
// that panel-emu adopted (it is a subreaper) are reaped: a process that
// has ended holds no descriptor, but stays a zombie.
bool holders_gone_by(std::vector<Holder> &holders, Clock::time_point deadline)
{
    for (;;) {
        std::vector<pollfd> fds;
        for (Holder &h : holders)
            if (!h.gone)
                fds.push_back({h.pidfd.get(), POLLIN, 0});
        if (fds.empty())
            return true;
        const int ready = poll(fds.data(), fds.size(), milliseconds_until(deadline));
        if (ready < 0 && errno != EINTR)
            return false;
        for (const pollfd &p : fds)
            if (p.revents)
                for (Holder &h : holders)
                    if (h.pidfd.get() == p.fd) {
                        h.gone = true;
                        siginfo_t info{};
                        waitid(P_PIDFD, static_cast<id_t>(p.fd), &info, WEXITED | WNOHANG);
                    }
        if (ready == 0 && Clock::now() >= deadline)
            return false;
    }
}

// Our children, in all our threads.
std::vector<pid_t> our_children()
{
    std::vector<pid_t> found;
    std::error_code failed;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", failed)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;)
            found.push_back(child);
    }
    return found;
}

}  // namespace

Process::~Process()
{
    if (pid_ > 0 && !exit_) {
        kill(-pid_, SIGKILL);
        reap(true);
    }
    if (pid_ > 0 && !group_ended_)
        end_group();
}

void Process::start(const Launch &launch)
{
    std::vector<std::string> argv = launch.argv, env = launch.env;
    std::vector<char *> argv_p = pointers(argv), env_p = pointers(env);
    // The watchdog's pipe; one that tells whether the program could be
    // run: it is closed by a successful exec, and carries errno otherwise;
    // and one whose byte lets the program run once the watchdog watches, so
    // that no program starts that a killed panel-emu would leave behind.
    Pipe watch_pipe = make_socket_pair(), exec_pipe = make_pipe(), go_pipe = make_pipe();

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid_ == 0) {
        close(go_pipe.write.get());
        become_program(launch, argv_p.data(), env_p.data(), go_pipe.read.get(), exec_pipe.write.get());
    }
    setpgid(pid_, pid_);
    exec_pipe.write.reset();
    // Our child, not reaped yet: its pid is its own until we reap it.
    pidfd_ = Descriptor(open_pidfd(pid_));
    const int pidfd_error = errno;
    watchdog_ = pidfd_ ? fork() : -1;
    const int watchdog_error = pidfd_ ? errno : pidfd_error;
    if (watchdog_ == 0)
        watch(watch_pipe.read.get(), pid_);
    watch_pipe.read.reset();
    watchdog_pipe_ = std::move(watch_pipe.write);
    go_pipe.read.reset();
    if (watchdog_ > 0) {
        const char go = 1;
        ssize_t sent = ::write(go_pipe.write.get(), &go, 1);
        (void)sent;
    }
    go_pipe.write.reset();
    int error = 0;
    ssize_t n;
    do
        n = read(exec_pipe.read.get(), &error, sizeof error);
    while (n < 0 && errno == EINTR);
    if (watchdog_ < 0 || n == sizeof error) {
        // The program never ran: nothing of it is recorded.
        if (watchdog_ < 0)
            error = watchdog_error;
        end_unstarted();
        throw ExecError(shown_name(launch.argv[0]) + ": " + std::strerror(error));
    }
}

void Process::end_unstarted()
{
    kill(-pid_, SIGKILL);
    reap(true);
    exit_ = ExitStatus{127, 0};
    end_group();
}

std::optional<ExitStatus> Process::reap(bool block)
{
    if (exit_ || pid_ <= 0)
        return exit_;
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r != pid_)
        return exit_;
    exit_ = decode(status);
    return exit_;
}

bool Process::ended_within(std::chrono::milliseconds timeout) const
{
    if (exit_)
        return true;
    if (!pidfd_)
        return false;
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        const int ready = poll(&p, 1, milliseconds_until(deadline));
        if (ready > 0)
            return true;
        if (ready < 0 ? errno != EINTR : Clock::now() >= deadline)
            return false;
    }
}

void Process::terminate()
{
    if (pid_ <= 0 || exit_)
        return;
    const auto send = [this](int sig) {
        // A program that left its group (a shell's job control) is
        // signalled on its own as well.
        const bool in_group = getpgid(pid_) == pid_;
        const bool group = kill(-pid_, sig) == 0;
        return (!in_group && signal_by_pidfd(pidfd_.get(), sig) == 0) || group;
    };
    end_in_order(send, [this](Clock::time_point deadline) {
        return ended_within(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    });
}

void Process::end_children(const std::function<bool(pid_t)> &of_the_run)
{
    // Each pass ends those that are ours now; what they leave comes to us
    // (we are a subreaper), and the next pass ends that.
    for (int pass = 0; pass < 64; pass++) {
        std::vector<Holder> children;
        for (pid_t child : our_children()) {
            // A child's pid is not taken again before we reap it.
            if (!of_the_run(child))
                continue;
            Descriptor pidfd(open_pidfd(child));
            if (pidfd)
                children.push_back({child, std::move(pidfd)});
        }
        if (children.empty())
            return;
        end_in_order(
            [&](int sig) {
                bool any = false;
                for (Holder &h : children)
                    if (!h.gone)
                        any = signal_by_pidfd(h.pidfd.get(), sig) == 0 || any;
                return any;
            },
            [&](Clock::time_point deadline) { return holders_gone_by(children, deadline); });
    }
}

void Process::lend_to_watchdog(int listener)
{
    if (watchdog_pipe_ && listener >= 0)
        send_descriptor(watchdog_pipe_.get(), 0, listener);
}

void Process::end_group()
{
    group_ended_ = true;
    // panel-emu adopts what the program leaves (it is a subreaper): those
    // of the group are reaped as they end.
    const auto gone = [this] {
        while (waitpid(-pid_, nullptr, WNOHANG) > 0) {
        }
        return group_gone(pid_);
    };
    end_in_order([this](int sig) { return kill(-pid_, sig) == 0; },
                 [&](Clock::time_point deadline) { return looked_at_until(deadline, gone); });
    watchdog_pipe_.reset();
    if (watchdog_ > 0) {
        pid_t r;
        do
            r = waitpid(watchdog_, nullptr, 0);
        while (r < 0 && errno == EINTR);
        watchdog_ = -1;
    }
}

}  // namespace emu
