// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The program's process: started in a process group of its own, under a
// watchdog that ends the group should panel-emu go, reaped, and its group
// ended with it. It knows nothing of the panel.
#pragma once

#include "driver.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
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
    // It runs under libfaketime: the files that libfaketime left for a
    // process gone before with the program's id are removed first.
    bool faked_clock = false;
};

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
    // Ends what is left of the program's process group (SIGTERM, then
    // SIGKILL), and the watchdog.
    void end_group();
    // Ends every other process that still holds a descriptor of the socket
    // `inode` (SIGTERM, then SIGKILL): those of the program that left its
    // group, such as a daemon in a session of its own.
    static void end_holders(ino_t inode);
    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    pid_t watchdog_ = -1;
    int watchdog_pipe_ = -1;
    bool group_ended_ = false;
    std::optional<ExitStatus> exit_;
};

}  // namespace emu
