// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The program's process: started in a process group of its own, under a
// watchdog that ends the group should panel-emu go, reaped, and its group
// ended with it. It knows nothing of the panel.
//
// Whatever panel-emu ends is ended the same way: SIGTERM, and SIGKILL for
// what is still there `grace` later.
#pragma once

#include "descriptor.h"
#include "driver.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

// The program cannot be run (execve failed); what() says why.
struct ExecError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Launch {
    std::vector<std::string> argv;  // argv[0] is the file run
    std::vector<std::string> env;   // "NAME=value"
    // Descriptors of ours that the program gets, at the numbers given
    // (from, to), its standard output and error among them when they are
    // not ours; every other descriptor of ours is closed on exec.
    std::vector<std::pair<int, int>> descriptors;
    // Done in the program's process just before its exec, once its
    // descriptors are in place: system calls only (the process is a fork of
    // one with threads). False: the program is not run (status 125).
    std::function<bool()> before_exec;
    // It runs under libfaketime: the files that libfaketime left for a
    // process gone before with the program's id are removed first.
    bool faked_clock = false;
};

// How long what is ended may take over its SIGTERM before SIGKILL comes.
inline constexpr std::chrono::milliseconds grace(2000);

class Process {
public:
    Process() = default;
    ~Process();  // ends the group and the watchdog if they are still there
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Starts the program; throws ExecError when it cannot be run (its
    // status is then 127), std::runtime_error when we cannot start it.
    void start(const Launch &launch);
    // How the program ended, once it has: with `block`, waits for it.
    // Another process's signal does not interrupt the wait.
    std::optional<ExitStatus> reap(bool block);
    // Waits up to `timeout` for the program to end, without reaping it;
    // whether it has ended.
    bool ended_within(std::chrono::milliseconds timeout) const;
    // Ends the program and its process group, without reaping it.
    void terminate();
    // Ends what is left of the program's process group, and the watchdog.
    void end_group();
    // Ends each child of ours that `of_the_run` says is of the run (SIGTERM,
    // then SIGKILL), through pidfds, so that no other process that took a
    // pid of theirs is signalled; and what they leave to us in turn (we are
    // a subreaper), until none is left: those of the program that left its
    // group, such as a daemon in a session of its own. Reaps them.
    static void end_children(const std::function<bool(pid_t)> &of_the_run);
    // Gives the watchdog the program's seccomp listener: should panel-emu be
    // gone, the watchdog lets the kernel make the calls that it tells of
    // while the program ends.
    void lend_to_watchdog(int listener);
    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // The program's pidfd: readable once it has ended, reaped or not; -1
    // before it starts.
    int exit_fd() const { return pidfd_.get(); }

private:
    void end_unstarted();

    pid_t pid_ = -1;
    Descriptor pidfd_;
    pid_t watchdog_ = -1;
    Descriptor watchdog_pipe_;
    bool group_ended_ = false;
    std::optional<ExitStatus> exit_;
};

}  // namespace emu
