// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "process.h"

#include "fake_clock.h"
#include "leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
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
    if (launch.faked_clock)
        remove_own_faketime_files();
    execve(argv[0], argv, env);
    const int error = errno;
    ssize_t told = ::write(exec_told, &error, sizeof error);
    (void)told;
    _exit(127);
}

// The processes (other than this one) with a descriptor of the socket
// `inode`: those of our user, whose descriptors we may read.
std::vector<pid_t> holders_of(ino_t inode)
{
    const std::string link = "socket:[" + std::to_string(inode) + "]";
    std::vector<pid_t> found;
    std::error_code failed;
    for (const auto &process : std::filesystem::directory_iterator("/proc", failed)) {
        const std::string name = process.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid())
            continue;
        std::error_code unreadable;
        for (const auto &fd : std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            if (std::filesystem::read_symlink(fd.path(), gone).string() == link) {
                found.push_back(pid);
                break;
            }
        }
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

// What the program left behind in its process group (a child in the
// background, say) is ended with it: SIGTERM, then SIGKILL for what is
// still there two seconds later.
void Process::end_holders(ino_t inode)
{
    if (inode == 0)
        return;
    std::vector<pid_t> ended = holders_of(inode);
    // Those that panel-emu adopted (it is a subreaper) are reaped: a
    // process that has ended holds no descriptor, but stays a zombie.
    const auto reap_ended = [&ended] {
        for (pid_t pid : ended)
            waitpid(pid, nullptr, WNOHANG);
    };
    const auto wait_until_gone = [&](std::chrono::milliseconds most) {
        const auto deadline = std::chrono::steady_clock::now() + most;
        for (;;) {
            reap_ended();
            const std::vector<pid_t> left = holders_of(inode);
            if (left.empty() || std::chrono::steady_clock::now() >= deadline)
                return left;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    if (ended.empty())
        return;
    for (pid_t pid : ended)
        kill(pid, SIGTERM);
    const std::vector<pid_t> left = wait_until_gone(std::chrono::milliseconds(2000));
    for (pid_t pid : left) {
        kill(pid, SIGKILL);
        if (std::find(ended.begin(), ended.end(), pid) == ended.end())
            ended.push_back(pid);
    }
    wait_until_gone(std::chrono::milliseconds(1000));
    reap_ended();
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
