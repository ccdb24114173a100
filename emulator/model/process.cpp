// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "process.h"

#include "leftovers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace emu {

namespace {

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

// The watchdog: a small process of panel-emu's that ends the program's
// whole process group once panel-emu is gone, however it went (even by
// SIGKILL): it holds the reading end of a pipe whose other end only
// panel-emu holds, and the pipe's end is its signal. Only calls that are
// safe after a fork of a process with threads.
[[noreturn]] void watch(int pipe, pid_t group)
{
    const pid_t panel_emu = getppid();
    setsid();  // no terminal's signals reach it
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP})
        signal(sig, SIG_IGN);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++)
        dup2(null, fd);
    dup2(pipe, 3);
    close_range(4, ~0U, 0);  // nothing else of panel-emu's stays open
    char byte;
    while (read(3, &byte, 1) < 0 && errno == EINTR) {
    }
    kill(-group, SIGTERM);
    const timespec pause{0, 10'000'000};
    for (int i = 0; i < 200 && kill(-group, 0) == 0; i++)
        nanosleep(&pause, nullptr);
    kill(-group, SIGKILL);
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
    if (launch.before_exec && !launch.before_exec())
        _exit(125);
    execve(argv[0], argv, env);
    const int error = errno;
    ssize_t told = ::write(exec_told, &error, sizeof error);
    (void)told;
    _exit(127);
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

// Waits up to `most` for the processes of `pidfds` to end; those that have
// are taken out.
void wait_for_ends(std::vector<std::pair<pid_t, int>> &pidfds, std::chrono::milliseconds most)
{
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (!pidfds.empty()) {
        std::vector<pollfd> fds;
        for (const auto &[pid, fd] : pidfds)
            fds.push_back({fd, POLLIN, 0});
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0)
            return;
        for (std::size_t i = fds.size(); i-- > 0;)
            if (fds[i].revents) {
                waitpid(pidfds[i].first, nullptr, WNOHANG);
                close(pidfds[i].second);
                pidfds.erase(pidfds.begin() + static_cast<std::ptrdiff_t>(i));
            }
    }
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
    int watch_pipe[2], exec_pipe[2], go_pipe[2];
    if (pipe2(watch_pipe, O_CLOEXEC) != 0 || pipe2(exec_pipe, O_CLOEXEC) != 0 || pipe2(go_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid_ == 0) {
        close(go_pipe[1]);
        become_program(launch, argv_p.data(), env_p.data(), go_pipe[0], exec_pipe[1]);
    }
    setpgid(pid_, pid_);
    close(exec_pipe[1]);
    watchdog_ = fork();
    const int watchdog_error = errno;
    if (watchdog_ == 0)
        watch(watch_pipe[0], pid_);
    close(watch_pipe[0]);
    watchdog_pipe_ = watch_pipe[1];
    close(go_pipe[0]);
    if (watchdog_ > 0) {
        const char go = 1;
        ssize_t sent = ::write(go_pipe[1], &go, 1);
        (void)sent;
    }
    close(go_pipe[1]);
    int error = 0;
    ssize_t n;
    do
        n = read(exec_pipe[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    close(exec_pipe[0]);
    if (watchdog_ < 0 || n == sizeof error) {
        // The program never ran: nothing of it is recorded.
        if (watchdog_ < 0)
            error = watchdog_error;
        kill(-pid_, SIGKILL);
        reap(true);
        exit_ = ExitStatus{127, 0};
        end_group();
        throw ExecError(launch.argv[0] + ": " + std::strerror(error));
    }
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

void Process::end_children(const std::function<bool(pid_t)> &of_the_run)
{
    // Each pass ends those that are ours now; what they leave comes to us.
    for (int pass = 0; pass < 64; pass++) {
        std::vector<std::pair<pid_t, int>> pidfds;
        for (pid_t child : our_children()) {
            // A child's pid is not taken again before it is reaped, by us.
            if (!of_the_run(child))
                continue;
            const int fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
            if (fd >= 0)
                pidfds.emplace_back(child, fd);
        }
        if (pidfds.empty())
            return;
        for (const auto &[pid, fd] : pidfds)
            syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
        wait_for_ends(pidfds, std::chrono::milliseconds(2000));
        for (const auto &[pid, fd] : pidfds)
            syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        wait_for_ends(pidfds, std::chrono::milliseconds(1000));
        for (const auto &[pid, fd] : pidfds)
            close(fd);
    }
}

void Process::end_group()
{
    group_ended_ = true;
    const auto gone = [this] { return kill(-pid_, 0) != 0 && errno == ESRCH; };
    const auto wait_until_gone = [&](std::chrono::milliseconds most) {
        const auto deadline = std::chrono::steady_clock::now() + most;
        while (!gone() && std::chrono::steady_clock::now() < deadline) {
            // panel-emu adopts what the program leaves (it is a subreaper):
            // those of the group are reaped here.
            while (waitpid(-pid_, nullptr, WNOHANG) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return gone();
    };
    if (kill(-pid_, SIGTERM) == 0 && !wait_until_gone(std::chrono::milliseconds(2000))) {
        kill(-pid_, SIGKILL);
        wait_until_gone(std::chrono::milliseconds(1000));
    }
    if (watchdog_pipe_ >= 0) {
        close(watchdog_pipe_);
        watchdog_pipe_ = -1;
    }
    if (watchdog_ > 0) {
        pid_t r;
        do
            r = waitpid(watchdog_, nullptr, 0);
        while (r < 0 && errno == EINTR);
        watchdog_ = -1;
    }
}

}  // namespace emu
