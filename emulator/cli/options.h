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

// What a fault of --fault fails.
enum class Fails { node, random_open, random_read, clear, mode, frame_write, text_write };

// The faults there are, as --help lists them: what each fails, whether it
// takes a count (the N-th write, or after N bytes), and, for a write,
// whether it is cut to half of it rather than failed with EIO.
struct FaultKind {
    const char *name;
    Fails fails;
    bool counted;
    bool cut_short;
};
inline constexpr FaultKind fault_kinds[] = {
    {"no-node", Fails::node, false, false},
    {"clear", Fails::clear, false, false},
    {"mode", Fails::mode, false, false},
    {"short-write", Fails::frame_write, true, true},
    {"failed-write", Fails::frame_write, true, false},
    {"short-text", Fails::text_write, true, true},
    {"failed-text", Fails::text_write, true, false},
    {"no-random", Fails::random_open, false, false},
    {"random-error", Fails::random_read, true, false},
};

// A fault as the command line names it.
struct FaultOption {
    const FaultKind *kind;
    std::optional<unsigned long long> n;  // the N of name:N
    std::string text() const { return kind->name + (n ? ":" + std::to_string(*n) : ""); }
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
