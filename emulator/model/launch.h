// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// How the program is started on the emulated panel: its command line and
// its environment, with panel-emu's front end preloaded and the door to
// panel-emu named.
#pragma once

#include "process.h"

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
    int door = -1;                                                 // the door's number in the program
};

// The front end built for this machine: named by PANEL_EMU_PRELOAD, or
// installed beside panel-emu (lib/vesk-panel), or in this build.
std::string front_end_library();

// The program's command line and environment: ours, with the front end
// preloaded first and the settings on top.
Launch launch_line(const std::vector<std::string> &command, const LaunchSettings &settings);

}  // namespace emu
