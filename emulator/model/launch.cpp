// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "launch.h"

#include "fake_clock.h"
#include "wire.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char **environ;

namespace emu {

namespace {

const char preload_name[] = "libpanel-emu-preload.so";

std::filesystem::path our_folder()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe.parent_path();
}

// The environment: ours, with `set` on top.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>> &set)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::none_of(set.begin(), set.end(), [&](const auto &kv) { return kv.first == name; }))
            env.push_back(entry);
    }
    for (const auto &[name, value] : set)
        env.push_back(name + "=" + value);
    return env;
}

}  // namespace

std::string front_end_library()
{
    if (const char *lib = std::getenv("PANEL_EMU_PRELOAD"); lib && *lib)
        return lib;
    const std::vector<std::filesystem::path> candidates = {
        our_folder().parent_path() / "lib/vesk-panel" / preload_name, PANEL_EMU_PRELOAD_BUILT};
    for (const std::filesystem::path &candidate : candidates)
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    throw std::runtime_error(std::string(preload_name) + " is not installed beside panel-emu (" +
                             candidates.front().string() + "); set PANEL_EMU_PRELOAD to it");
}

Launch launch_line(const std::vector<std::string> &command, const LaunchSettings &settings)
{
    std::vector<std::pair<std::string, std::string>> set = settings.environment;
    // Ours first, so that its calls come before any other preload's.
    std::string preload = front_end_library();
    for (const std::string &lib : settings.preload)
        preload += ":" + lib;
    if (settings.fake_time) {
        preload += ":" + faketime_library();
        const auto clock = faked_clock_settings(*settings.fake_time);
        set.insert(set.end(), clock.begin(), clock.end());
    }
    if (const char *outer = std::getenv("LD_PRELOAD"); outer && *outer)
        preload += std::string(":") + outer;
    set.emplace_back("LD_PRELOAD", preload);
    set.emplace_back(WIRE_DOOR_VARIABLE, std::to_string(settings.door));
    // A sanitized program must accept a preload that comes before its runtime.
    set.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    Launch launch;
    launch.argv = command;
    launch.env = environment_with(set);
    return launch;
}

}  // namespace emu
