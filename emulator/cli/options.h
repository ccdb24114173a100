// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu's command line: what it says, read and checked as a whole
// before anything runs, and the texts of --help.
#pragma once

#include "font.h"
#include "outputs.h"
#include "session.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu::cli {

extern const char synopsis[];
extern const char help[];

// A command line that cannot be run: said with the usage, status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A fault as the command line names it.
struct FaultOption {
    std::string name;                     // no-node, short-write, ...
    std::optional<unsigned long long> n;  // the N of name:N
    std::string text() const { return name + (n ? ":" + std::to_string(*n) : ""); }
};

struct Settings {
    Options options;
    OutputSettings outputs;
    bool window = false;  // the live panel in a desktop window
    std::filesystem::path font = Font::default_file();
    std::optional<double> seconds;
    std::optional<std::string> time;
    std::optional<double> speed;
    std::optional<std::filesystem::path> random_file, replay;
    std::vector<FaultOption> faults;
};

// The settings of a command line; throws UsageError when it cannot be
// run. --help and --version are answered here, and panel-emu ends.
Settings parse(int argc, char **argv);

}  // namespace emu::cli
