// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "signals.h"

#include "input_file.h"
#include "leftovers.h"
#include "output_file.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace emu::cli {

volatile sig_atomic_t interrupted = 0;

namespace {

volatile sig_atomic_t first_ending_signal = 0;
int signalled = -1;  // the eventfd of signal_fd()

void on_signal(int signal)
{
    if (!first_ending_signal)
        first_ending_signal = signal;
    interrupted = 1;
    const int saved = errno;
    const std::uint64_t one = 1;
    ssize_t told = write(signalled, &one, sizeof one);
    (void)told;
    errno = saved;
}

// SIGPIPE is two things. The kernel's, for a write of ours to a pipe that
// no one reads any more (a --trace reader gone), comes as if we had sent
// it to ourselves: it is let pass, and the write fails with EPIPE, which
// ends the run with a message and status 125. One that another process
// sends (kill -PIPE) ends the run as SIGUSR1 does.
void on_pipe(int signal, siginfo_t *info, void *)
{
    if (info && info->si_code == SI_USER && info->si_pid == getpid())
        return;
    on_signal(signal);
}

// The signals that end a run: Ctrl-C, Ctrl-\, SIGTERM, a terminal that
// hangs up, and every other that would end panel-emu unless it is caught
// (SIGUSR1, SIGALRM, a real-time signal, ...), so that the run ends in
// order and leaves nothing behind.
const sigset_t &ending_signals()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                        SIGPWR, SIGSTKFLT, SIGXCPU, SIGPIPE})
            sigaddset(&s, sig);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
            sigaddset(&s, sig);
        return s;
    }();
    return set;
}

// The signals of a fault in panel-emu itself, or of an abort: the run
// cannot go on, so what it has on disk is removed at once, and the signal
// then does what it did before (a sanitizer reports it, say).
constexpr int crash_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
struct sigaction before_crash[NSIG];

void on_crash(int signal)
{
    leftovers::remove_all();
    sigaction(signal, &before_crash[signal], nullptr);
    raise(signal);
}

}  // namespace

int ending_signal() { return first_ending_signal; }

int signal_fd() { return signalled; }

void drain_signals()
{
    std::uint64_t count = 0;
    ssize_t drained = read(signalled, &count, sizeof count);
    (void)drained;
}

bool interrupts(int signal)
{
    return signal == SIGINT || signal == SIGQUIT || signal == SIGTERM || signal == SIGHUP;
}

void catch_signals()
{
    signalled = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalled < 0)
        throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
    OutputFile::give_up_when(&interrupted);
    InputFile::give_up_when(&interrupted);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int sig = 1; sig < NSIG; sig++)
        if (sigismember(&ending_signals(), sig) == 1)
            sigaction(sig, &sa, nullptr);
    struct sigaction pipe {};
    pipe.sa_sigaction = on_pipe;
    pipe.sa_flags = SA_SIGINFO;
    sigaction(SIGPIPE, &pipe, nullptr);
    struct sigaction crash {};
    crash.sa_handler = on_crash;
    for (int sig : crash_signals)
        sigaction(sig, &crash, &before_crash[sig]);
    keep_out();
    // A write past the largest file allowed fails, and says so.
    signal(SIGXFSZ, SIG_IGN);
    // What the program leaves running comes to us, to be ended with it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void let_in() { pthread_sigmask(SIG_UNBLOCK, &ending_signals(), nullptr); }

void keep_out() { pthread_sigmask(SIG_BLOCK, &ending_signals(), nullptr); }

void die_of(int signal)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(signal, &dfl, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(signal);
}

}  // namespace emu::cli
