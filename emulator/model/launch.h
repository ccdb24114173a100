// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// How the program is started on the emulated panel: its command line and
// its environment, with panel-emu's preload (its clock and the tunnel)
// first. A program built for the host runs as it is; one built for a box
// target runs under that target's qemu-user, with the target's C library
// and the preload built for it.
#pragma once

#include "process.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace emu {

// What the program is run with, besides its own command.
struct LaunchSettings {
    std::vector<std::pair<std::string, std::string>> environment;  // set for the program
    std::vector<std::string> preload;                              // further libraries to preload
    std::optional<std::string> fake_time;                          // a FAKETIME value
    // The box target's C library; none: Debian's cross libc, /usr/TRIPLET.
    std::optional<std::filesystem::path> sysroot;
};

// The first file of that name on PATH that may be run, as a shell finds it.
std::optional<std::string> on_path(const std::string &name);

// The preload built for this machine (triplet empty) or a box target: in
// the folder PANEL_EMU_PRELOAD_DIR names (from the working folder, when it
// is relative), or installed beside panel-emu (lib/vesk-panel), or in this
// build, or in this checkout's build of the target (build/TRIPLET). An
// absolute path. Throws std::runtime_error, naming where it looked, when
// there is none.
std::string front_end_library(const std::string &triplet = "");

// How the program runs: its command line and environment, and, for a box
// program under qemu-user, its machine's byte order.
struct ProgramLaunch {
    Launch launch;
    std::optional<bool> guest_big_endian;  // none: the program is this machine's
};

// The program's command line and environment: ours, with the preload
// first and the settings on top. Throws ExecError when the program cannot
// run here (a machine without a target, qemu or C library: status 127),
// std::runtime_error when panel-emu cannot put it on the panel (a static
// box program without the preload's --wrap form, a static program of this
// machine with a faked clock, a preload not built).
ProgramLaunch launch_line(const std::vector<std::string> &command, const LaunchSettings &settings);

}  // namespace emu
