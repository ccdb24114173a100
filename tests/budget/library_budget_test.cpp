// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// What panel-emu loads: the window's SDL2 and Xlib, and the dozens of
// libraries that they bring (PulseAudio, Wayland, D-Bus, codecs), only
// when a window is asked for; every other run starts without them. The
// dynamic loader's own log (LD_DEBUG=libs) names every library that a
// process of the run looks for, dlopen's included.
#include "command.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

struct Loaded {
    CommandResult result;
    std::set<std::string> libraries;  // by the names that were looked for
};

// A folder of its own under the test's temporary directory, gone with it.
struct Folder {
    explicit Folder(const std::string &stem)
        : path(fs::path(testing::TempDir()) / (stem + "." + std::to_string(getpid())))
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    fs::path path;
};

// Runs the command with the environment's changes (env's arguments),
// every process of it logging the libraries it loads.
Loaded loading(const std::vector<std::string> &environment, const std::vector<std::string> &command)
{
    Folder log("loader-log");
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + (log.path / "of").string()});
    argv.insert(argv.end(), command.begin(), command.end());
    Loaded loaded{run_command(argv), {}};
    // A process's lines: "   1234:\tfind library=libpng16.so.16 [0]; searching".
    const std::string find = "find library=";
    for (const fs::directory_entry &file : fs::directory_iterator(log.path)) {
        std::ifstream in(file.path());
        for (std::string line; std::getline(in, line);)
            if (const auto at = line.find(find); at != std::string::npos) {
                const auto name = at + find.size();
                loaded.libraries.insert(line.substr(name, line.find(' ', name) - name));
            }
    }
    return loaded;
}

// The libraries of the window among them: SDL2's, and X11's (Xlib, its
// extensions and XCB).
std::set<std::string> window_libraries(const std::set<std::string> &libraries)
{
    std::set<std::string> window;
    for (const std::string &name : libraries)
        if (name.starts_with("libSDL2") || name.starts_with("libX") || name.starts_with("libxcb"))
            window.insert(name);
    return window;
}

std::string listed(const std::set<std::string> &names)
{
    std::string list;
    for (const std::string &name : names)
        list += " " + name;
    return list;
}

TEST(WindowLibraries, AreLoadedOnlyForAWindow)
{
    Folder folder("window-libraries");
    const std::string trace = (folder.path / "run.trace").string(), png = (folder.path / "panel.png").string();
    std::ofstream(trace) << "0.000001 open /dev/vesk/lcd0\n0.000002 ioctl LCD_REQ_MODE LCD_MODE_BIN = 0\n";
    const struct {
        const char *run;
        std::vector<std::string> environment, command;
        int status;
        bool window;
    } runs[] = {
        {"--version", {}, {PANEL_EMU, "--version"}, 0, false},
        {"a run", {}, {PANEL_EMU, "--seconds", "0.3", "--png", png, "--", WARPFIELD_BUILT}, 124, false},
        {"a replay", {}, {PANEL_EMU, "--replay", trace, "--png", png}, 0, false},
        // With no desktop to open it on, the window's libraries are loaded
        // all the same before it can say so.
        {"--window",
         {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER"},
         {PANEL_EMU, "--window", "--", "/bin/true"},
         125,
         true},
    };
    for (const auto &r : runs) {
        const Loaded loaded = loading(r.environment, r.command);
        EXPECT_EQ(loaded.result.status, r.status) << r.run << ": " << loaded.result.err;
        ASSERT_TRUE(loaded.libraries.contains("libstdc++.so.6")) << r.run << ": the loader's log was not read";
        const std::set<std::string> window = window_libraries(loaded.libraries);
        if (r.window) {
            EXPECT_TRUE(window.contains("libSDL2-2.0.so.0")) << r.run << " loaded" << listed(window);
            EXPECT_TRUE(window.contains("libX11.so.6")) << r.run << " loaded" << listed(window);
        } else {
            EXPECT_EQ(window, std::set<std::string>{}) << r.run << " loaded" << listed(window);
        }
    }
}

// An SDL2 that cannot be loaded (missing, or a file that is no library) is
// one line and status 125, before the program runs, as no desktop is.
TEST(WindowLibraries, AnSdlThatCannotBeLoadedIsOneLineBeforeTheProgramRuns)
{
    Folder folder("no-sdl");
    // The loader looks in LD_LIBRARY_PATH first, and stops at a file of
    // the library's name that it cannot load.
    std::ofstream(folder.path / "libSDL2-2.0.so.0") << "no library\n";
    const std::string marker = (folder.path / "ran").string();
    const CommandResult r = run_command({"/usr/bin/env", "LD_LIBRARY_PATH=" + folder.path.string(), PANEL_EMU,
                                         "--window", "--", "/usr/bin/touch", marker});
    EXPECT_EQ(r.status, 125);
    const std::string says =
        "panel-emu: cannot open a window: SDL2 (Debian package libsdl2-2.0-0) cannot be loaded: " +
        (folder.path / "libSDL2-2.0.so.0").string() + ": ";
    EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(fs::exists(marker)) << "the program ran";
}

}  // namespace
