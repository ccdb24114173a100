// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu's front end as its user meets it: the programs it cannot put on
// the panel as asked, each said in one line with its status and no output
// file left;
// the programs' periods, read from the sleeps they asked for; the faked
// clock's local times that a zone skips or shows twice.
#include "command.h"
#include "programs.h"
#include "run.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;

// A trace line after its time stamp.
std::string what(const std::string &line) { return line.substr(line.find(' ') + 1); }

struct Folder {
    Folder()
    {
        std::string pattern = testing::TempDir() + "front-end.XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

void put(const fs::path &file, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    fs::permissions(file, fs::perms::owner_all);
}

void little(std::vector<std::uint8_t> &out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The ELF header of a 32-bit little-endian ARM program with the hard-float
// ABI (EABI 5), and the program header that names its loader when it has
// one: all that panel-emu reads of a program before it runs it.
std::vector<std::uint8_t> arm_program(const std::string &loader)
{
    std::vector<std::uint8_t> e = {0x7f, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little-endian */, 1, 0};
    e.resize(16, 0);
    little(e, 2, 2);          // an executable
    little(e, 40, 2);         // EM_ARM
    little(e, 1, 4);          // version
    little(e, 0, 4);          // entry
    little(e, 52, 4);         // the program headers follow the ELF header
    little(e, 0, 4);          // no section headers
    little(e, 0x5000400, 4);  // EABI 5, hard float
    little(e, 52, 2);         // header size
    little(e, 32, 2);         // program header size
    little(e, loader.empty() ? 0 : 1, 2);
    little(e, 0, 6);
    if (!loader.empty()) {
        little(e, 3, 4);   // PT_INTERP
        little(e, 84, 4);  // the loader's name follows this header
        little(e, 0, 8);
        little(e, loader.size() + 1, 4);
        little(e, loader.size() + 1, 4);
        little(e, 4, 8);
        e.insert(e.end(), loader.begin(), loader.end());
        e.push_back(0);
    }
    return e;
}

// A 64-bit little-endian RISC-V program's ELF header, a machine no box
// target has.
std::vector<std::uint8_t> riscv_program()
{
    std::vector<std::uint8_t> e = {0x7f, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */, 1, 0};
    e.resize(16, 0);
    little(e, 2, 2);
    little(e, 243, 2);  // EM_RISCV
    little(e, 1, 4);
    e.resize(64, 0);
    return e;
}

// A folder for PATH with qemu-arm in it, whatever this machine has: a
// stand-in that fails the run should panel-emu ever start it, for the
// refusals that come before qemu would run.
std::string stand_in_qemu(const fs::path &dir)
{
    fs::create_directory(dir / "qemu");
    std::ofstream(dir / "qemu/qemu-arm") << "#!/bin/sh\necho \"qemu-arm ran\" >&2\nexit 99\n";
    fs::permissions(dir / "qemu/qemu-arm", fs::perms::owner_all);
    return (dir / "qemu").string();
}

struct Refusal {
    const char *name;
    int status;
    std::string says;  // in panel-emu's one line
};

class FrontEndRefusal : public testing::TestWithParam<Refusal> {};

// The run cannot be what was asked: one line of panel-emu's says why,
// with its status, and the picture asked for is not made.
TEST_P(FrontEndRefusal, IsOneLineAndLeavesNoOutput)
{
    const Refusal &c = GetParam();
    Folder dir;
    const std::string png = dir.path / "out.png";
    std::vector<std::string> environment, options, program;
    const std::string name = c.name;
    if (name.rfind("garbage-", 0) == 0) {
        program = {ROGUE_CLIENT, name};
    } else if (name == "a-static-program-on-a-faked-clock") {
        // Debian's ldconfig is linked statically, to mend a broken C library.
        options = {"--time", "2026-12-18 12:34"};
        program = {"/sbin/ldconfig", "-p"};
    } else if (name == "a-static-box-program") {
        put(dir.path / "arm", arm_program(""));
        environment = {"PATH=" + stand_in_qemu(dir.path)};
        program = {dir.path / "arm"};
    } else if (name == "a-machine-without-a-target") {
        put(dir.path / "riscv", riscv_program());
        program = {dir.path / "riscv"};
    } else if (name == "no-qemu") {
        put(dir.path / "arm", arm_program("/lib/ld-linux-armhf.so.3"));
        fs::create_directory(dir.path / "empty");
        environment = {"PATH=" + (dir.path / "empty").string()};
        program = {dir.path / "arm"};
    } else if (name == "no-c-library") {
        put(dir.path / "arm", arm_program("/lib/ld-linux-armhf.so.3"));
        environment = {"PATH=" + stand_in_qemu(dir.path)};
        options = {"--sysroot", dir.path / "no-such-sysroot"};
        program = {dir.path / "arm"};
    }
    std::vector<std::string> command = {"/usr/bin/env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(PANEL_EMU);
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {"--png", png, "--"});
    command.insert(command.end(), program.begin(), program.end());
    auto r = run_command(command, 30);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> ours;
    for (const std::string &line : lines_of(r.err))
        if (line.rfind("panel-emu: ", 0) == 0)
            ours.push_back(line);
    ASSERT_EQ(ours.size(), 1u) << r.err;
    EXPECT_NE(ours[0].find(c.says), std::string::npos) << ours[0];
    EXPECT_FALSE(fs::exists(png)) << "a picture of a run that could not be";
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(dir.path))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    for (const char *fixture : {"arm", "broken", "empty", "qemu", "riscv"})
        std::erase(left, fixture);
    EXPECT_EQ(left, std::vector<std::string>{}) << "nothing of the run is left";
}

const Refusal refusals[] = {
    {"garbage-version", 125, "its preload is of tunnel version 99, not 1"},
    {"a-static-program-on-a-faked-clock", 125, "/sbin/ldconfig is linked statically, and libfaketime"},
    {"a-static-box-program", 125, "is linked statically, and qemu-user answers its requests on the panel itself"},
    {"a-machine-without-a-target", 127,
     "is a program for 64-bit RISC-V, little-endian, which panel-emu has no "
     "box target for"},
    {"no-qemu", 127,
     "is a program for arm-linux-gnueabihf, and qemu-arm is not installed to run it (Debian "
     "package qemu-user)"},
    {"no-c-library", 127, "has no C library for it (no /lib/ld-linux-armhf.so.3): install libc6-armhf-cross"},
};

INSTANTIATE_TEST_SUITE_P(Programs, FrontEndRefusal, testing::ValuesIn(refusals), [](const auto &info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// Each program's period, as it asks for it: bartime sleeps 10 seconds
// after each frame, warpfield 80,000 microseconds, whatever the machine's
// load makes of them.
struct Period {
    const char *name;
    std::vector<std::string> run;  // panel-emu's options and the program
    std::string sleep;             // the line after each frame
};

const Period periods[] = {
    {"bartime", {"--speed", "100", "--seconds", "0.5", "--", BARTIME}, "sleep 10"},
    {"warpfield", {"--seconds", "0.5", "--", WARPFIELD}, "usleep 80000"},
};

class ProgramPeriod : public testing::TestWithParam<Period> {};

TEST_P(ProgramPeriod, IsTheSleepAfterEachFrame)
{
    const Period &c = GetParam();
    std::vector<std::string> command = {PANEL_EMU, "--trace"};
    command.insert(command.end(), c.run.begin(), c.run.end());
    auto r = run_command(command, 30);
    EXPECT_EQ(r.status, 124) << r.err;
    std::vector<std::string> lines;
    for (const std::string &line : lines_of(r.out))
        lines.push_back(what(line));
    lines.push_back("(the end)");
    std::size_t frames = 0, unslept = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); i++) {
        if (lines[i].rfind("write 960 ", 0) != 0)
            continue;
        frames++;
        // The end of the run may come before the last frame's sleep.
        if (lines[i + 1].rfind("release ", 0) == 0)
            unslept++;
        else
            EXPECT_EQ(lines[i + 1], c.sleep) << "after frame " << frames;
    }
    EXPECT_GE(frames, 3u) << r.out;
    EXPECT_LE(unslept, 1u) << "only the last frame goes without its sleep\n" << r.out;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.find("sleep") != std::string::npos; }),
              static_cast<std::ptrdiff_t>(frames - unslept))
        << "one sleep a frame, and no other\n"
        << r.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramPeriod, testing::ValuesIn(periods),
                         [](const auto &info) { return std::string(info.param.name); });

// In Europe/Berlin the clocks go forward from 02:00 to 03:00 on 29 March
// 2026, and back from 03:00 to 02:00 on 25 October: 02:30 does not exist in
// spring, and comes twice in autumn, first in summer time (CEST), then in
// winter time (CET).
TEST(FakedClock, ALocalTimeThatDoesNotExistIsRefusedAndOneThatComesTwiceIsTheFirst)
{
    auto r = run_command({"/usr/bin/env", "TZ=Europe/Berlin", PANEL_EMU, "--time", "2026-03-29 02:30", "--trace",
                          "--", "/bin/date", "+%H:%M %Z"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(
        r.err.find("--time: 2026-03-29 02:30 does not exist in Europe/Berlin, whose clocks go forward over it"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << "the program never ran";

    r = run_command({"/usr/bin/env", "TZ=Europe/Berlin", PANEL_EMU, "--time", "2026-10-25 02:30", "--",
                     "/bin/date", "+%H:%M %Z"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "02:30 CEST\n");
    r = run_command({"/usr/bin/env", "TZ=Europe/Berlin", PANEL_EMU, "--time", "2026-10-25 03:30", "--",
                     "/bin/date", "+%H:%M %Z"});
    EXPECT_EQ(r.out, "03:30 CET\n");
}

}  // namespace
