// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Runs a command to its end and keeps what it printed; reads what a run
// wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct CommandResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

CommandResult run_command(const std::vector<std::string> &argv, double timeout_seconds = 60);

std::vector<std::string> lines_of(const std::string &text);

// A file's bytes, whole (none for a file that cannot be read).
std::string slurp(const std::filesystem::path &p);
