// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The box's programs that the end-to-end tests run: this build's, or those
// of the build that PANEL_TEST_PROGRAMS names (a box target's, such as
// build/arm-linux-gnueabihf, whose programs panel-emu runs under
// qemu-user). The one place the tests take the programs' paths from.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

inline const char *test_program(const char *name, const char *built)
{
    static std::map<std::string, std::string> paths;
    auto [path, fresh] = paths.try_emplace(name);
    if (fresh) {
        const char *build = std::getenv("PANEL_TEST_PROGRAMS");
        path->second = build && *build ? std::string(build) + "/" + name + "/" + name : built;
    }
    return path->second.c_str();
}

#define WARPFIELD test_program("warpfield", WARPFIELD_BUILT)
#define BARTIME test_program("bartime", BARTIME_BUILT)
#define HOMEWARD test_program("homeward", HOMEWARD_BUILT)
