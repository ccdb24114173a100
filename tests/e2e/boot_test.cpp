// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A box target's programs in a booted box (panel-emu --boot): a Debian
// kernel for their CPU under qemu-system, the panel a character device of
// that kernel. They draw what this build's programs draw; and what cannot
// boot ends in one line, with nothing left running and nothing written.
// The box build is the one PANEL_TEST_PROGRAMS names (build/TRIPLET, or
// build/TRIPLET-static, whose programs run unmodified); without a box for
// its CPU here (qemu-system, a kernel from scripts/box-kernel) the suite
// says why and is skipped (status 77).
#include "booted.h"
#include "clock_frame.h"
#include "command.h"
#include "decode.h"
#include "images.h"
#include "programs.h"
#include "run.h"
#include "temp_file.h"
#include "trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

const std::string walk_file = std::string(TEST_DATA) + "/walk.bin";

// A run's record without its times, and without the sleeps, which a box's
// programs ask its own kernel for.
std::vector<std::string> record_lines(const std::vector<emu::Event> &events)
{
    std::vector<std::string> lines;
    for (const emu::Event &e : events) {
        if (e.kind == emu::EventKind::sleep)
            continue;
        const std::string line = emu::format_event(e, true);
        lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
}

// The panel in one of panel-emu's pictures at its default scale.
std::vector<std::uint8_t> panel_of(const std::string &png)
{
    const Colour ink{emu::lcd_ink.red, emu::lcd_ink.green, emu::lcd_ink.blue};
    const Colour background{emu::lcd_background.red, emu::lcd_background.green, emu::lcd_background.blue};
    std::string why;
    const Image image = decode_png(png);
    const int scale = image.width / (PANEL_WIDTH + 2 * emu::image_margin);
    const auto frame = panel_in(image, scale, emu::image_margin, ink, background, why);
    EXPECT_TRUE(frame) << why;
    return frame ? std::vector<std::uint8_t>(frame->begin(), frame->end()) : std::vector<std::uint8_t>{};
}

// bartime's picture at an instant in a zone: the booted box's PNG is the
// host's, byte for byte, and shows the time of day given.
struct PictureCase {
    const char *name, *zone, *time;
    int h, m;
};

void PrintTo(const PictureCase &c, std::ostream *out) { *out << c.name; }

const PictureCase picture_cases[] = {
    {"at_1234", "UTC", "2026-12-18 12:34", 12, 34},
    // Past the last second of a signed 32-bit time_t, in a zone of its own:
    // the box's clock is set there, and its C library reads the zone's file.
    {"past_2038_in_berlin", "Europe/Berlin", "2038-01-19 04:15", 4, 15},
};

class BootPicture : public testing::TestWithParam<PictureCase> {};

TEST_P(BootPicture, OfBartimeIsTheHosts)
{
    const PictureCase &c = GetParam();
    std::vector<std::string> pictures;
    for (const bool boot : {true, false}) {
        TempFile png("bartime.png");
        std::vector<std::string> argv = {
            "/usr/bin/env", "TZ=" + std::string(c.zone), PANEL_EMU, "--time", c.time, "--seconds", "2", "--png",
            png.path};
        if (boot)
            argv.push_back("--boot");
        argv.insert(argv.end(), {"--", boot ? BARTIME : BARTIME_BUILT});
        const CommandResult r = run_command(argv, 240);
        EXPECT_EQ(r.status, 124) << r.err;
        pictures.push_back(slurp(png.path));
        if (!boot && !pictures.back().empty()) {
            EXPECT_EQ(panel_of(png.path), clock_frame_bytes(c.h, c.m)) << "the host's picture";
        }
    }
    ASSERT_FALSE(pictures[1].empty());
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the booted box's bartime draws another picture";
}

INSTANTIATE_TEST_SUITE_P(Instants, BootPicture, testing::ValuesIn(picture_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(BootRun, WarpfieldsFirstFramesAreTheHosts)
{
    std::vector<std::vector<std::string>> runs;
    for (const bool boot : {true, false}) {
        emu::Options o;
        o.command = {boot ? WARPFIELD : WARPFIELD_BUILT};
        o.boot = boot;
        emu::Session s(std::move(o));
        s.start();
        EXPECT_TRUE(wait_for_writes(s, 13, 120s)) << o.command[0];
        s.stop();
        auto lines = record_lines(s.events());
        // The open and the start-up, then twelve frames.
        lines.resize(std::min<std::size_t>(lines.size(), 3 + 12));
        runs.push_back(lines);
    }
    EXPECT_EQ(runs[0].size(), 15u);
    EXPECT_EQ(runs[0], runs[1]) << "the same random() gives the same stars";
}

// A step delay of 0; the box's pauses (five seconds of text, three at the
// bed) pass at its own pace, the host's a thousandfold.
TEST(BootRun, HomewardsWalkIsTheHostsRequestForRequest)
{
    const std::string walk = slurp(walk_file);
    std::vector<std::vector<std::string>> runs;
    for (const bool boot : {true, false}) {
        emu::Options o;
        o.command = {boot ? HOMEWARD : HOMEWARD_BUILT, "0"};
        o.random = emu::RandomScript{{walk.begin(), walk.end()}};
        o.boot = boot;
        if (!boot)
            o.fake_time = "+0 x1000";
        emu::Session s(std::move(o));
        s.start();
        const auto status = s.wait(240s);
        ASSERT_TRUE(status) << "homeward did not end";
        EXPECT_EQ(status->code, 0) << s.program_stderr();
        runs.push_back(record_lines(s.events()));
    }
    EXPECT_GT(runs[1].size(), 100u);
    EXPECT_EQ(runs[0], runs[1]);
}

// A folder of the test's own, for the runs' temporary files (TMPDIR): what
// a run leaves running names it on its command line (qemu-system names
// its files there), and what it leaves behind is in it.
struct RunFolder {
    std::filesystem::path path;
    RunFolder() : path(testing::TempDir() + TempFile::test_name() + "-tmp")
    {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~RunFolder() { std::filesystem::remove_all(path); }
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

    // The processes whose command line names the folder.
    std::vector<std::string> users() const
    {
        std::vector<std::string> found;
        for (const auto &process : std::filesystem::directory_iterator("/proc")) {
            const std::string cmdline = slurp(process.path() / "cmdline");
            if (cmdline.find(path.string()) != std::string::npos && process.path().filename() != "self")
                found.push_back(process.path().filename().string() + ": " + cmdline.substr(0, 60));
        }
        return found;
    }
    bool empty() const { return std::filesystem::is_empty(path); }
};

// Until nothing runs that names the folder, for at most ten seconds.
bool nothing_left(const RunFolder &folder)
{
    return eventually([&] { return folder.users().empty(); }, 10s);
}

// What cannot be booted, or boots into a box that cannot serve the
// panel: one line of panel-emu's, its status, nothing left running, and
// no picture written.
struct BadCase {
    const char *name;
    std::vector<std::string> environment;  // NAME=VALUE for panel-emu
    std::vector<std::string> options;      // besides --boot and --png
    int status;
    const char *said;  // found in panel-emu's line
    enum Program { box, host } program = box;
    enum Kernel { given, none, without_cuse, without_console } kernel = given;
    const char *init = nullptr;  // a script as the box's early stage
};

void PrintTo(const BadCase &c, std::ostream *out) { *out << c.name; }

// The box's BusyBox, its applets named: its shell runs no applet by name.
const char garbage_init[] =
    "#!/bin/sh\n"
    "b=/bin/busybox\n"
    "$b mkdir -p /sys /proc\n"
    "$b mount -t sysfs sysfs /sys\n"
    "$b mount -t devtmpfs devtmpfs /dev\n"
    "for m in $($b cat /.vesk-box/modules/order); do $b insmod /.vesk-box/modules/$m; done\n"
    "$b sleep 1\n"
    "for p in /dev/vport*; do echo 'no frame of a relay at all' > $p; done\n"
    "$b sleep 60\n";
const char dying_init[] = "#!/bin/sh\nexit 0\n";

const BadCase bad_cases[] = {
    {"a_program_for_this_pc", {}, {}, 127, "which panel-emu has no box to boot for", BadCase::host},
    {"no_qemu_system",
     {"PATH=/nonexistent"},
     {},
     127,
     "is not installed to boot its box (Debian package qemu-system-"},
    {"no_kernel", {}, {}, 127, "scripts/box-kernel", BadCase::box, BadCase::none},
    {"a_kernel_without_cuse", {}, {}, 125, "the box's kernel has no CUSE", BadCase::box, BadCase::without_cuse},
    {"a_kernel_without_virtio_console",
     {},
     {},
     125,
     "no virtio-serial port named vesk.relay",
     BadCase::box,
     BadCase::without_console},
    {"a_relay_that_dies", {}, {}, 125, "the box ended before", BadCase::box, BadCase::given, dying_init},
    {"a_relay_that_sends_garbage",
     {},
     {},
     125,
     "the box's relay sent",
     BadCase::box,
     BadCase::given,
     garbage_init},
    {"speed", {}, {"--speed", "10"}, 2, "--speed cannot make a booted box's clock run faster"},
};

// A copy of the box's kernel folder, below `folder`, without `module`.
std::string kernel_without(const std::filesystem::path &folder, const std::string &module)
{
    const std::filesystem::path kernel = emu::box_kernel_of(BARTIME).value_or("");
    const std::filesystem::path copy = folder / "kernels" / kernel.filename();
    std::filesystem::create_directories(copy / "modules");
    std::filesystem::copy_file(kernel / "vmlinuz", copy / "vmlinuz");
    std::ifstream order(kernel / "modules/order");
    std::ofstream kept(copy / "modules/order");
    std::string name;
    while (std::getline(order, name))
        if (!name.empty() && name != module) {
            std::filesystem::copy_file(kernel / "modules" / name, copy / "modules" / name);
            kept << name << "\n";
        }
    return (folder / "kernels").string();
}

class BootBad : public testing::TestWithParam<BadCase> {};

TEST_P(BootBad, EndsInOneLineWithNothingLeft)
{
    const BadCase &c = GetParam();
    RunFolder tmp;
    const std::filesystem::path work = tmp.path.string() + "-work";
    std::filesystem::create_directories(work);
    std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + tmp.path.string()};
    argv.insert(argv.end(), c.environment.begin(), c.environment.end());
    if (c.kernel == BadCase::none)
        argv.push_back("PANEL_EMU_BOOT_DIR=" + work.string());
    if (c.kernel == BadCase::without_cuse)
        argv.push_back("PANEL_EMU_BOOT_DIR=" + kernel_without(work, "cuse.ko"));
    if (c.kernel == BadCase::without_console)
        argv.push_back("PANEL_EMU_BOOT_DIR=" + kernel_without(work, "virtio_console.ko"));
    if (c.init) {
        const std::filesystem::path init = work / "init";
        std::ofstream(init) << c.init;
        std::filesystem::permissions(init, std::filesystem::perms::owner_all);
        argv.push_back("PANEL_EMU_BOX_INIT=" + init.string());
    }
    const std::filesystem::path png = work / "panel.png";
    argv.insert(argv.end(), {PANEL_EMU, "--boot", "--png", png.string()});
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"--", c.program == BadCase::host ? BARTIME_BUILT : BARTIME});
    const CommandResult r = run_command(argv, 240);
    std::filesystem::remove_all(work);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> said = lines_of(r.err);
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
    EXPECT_EQ(said[0].rfind("panel-emu: ", 0), 0u) << said[0];
    if (c.status != 2) {
        EXPECT_EQ(said.size(), 1u) << r.err;
    }
    EXPECT_TRUE(nothing_left(tmp)) << "still running: " << testing::PrintToString(tmp.users());
    EXPECT_TRUE(tmp.empty()) << "the run left files in its TMPDIR";
    EXPECT_FALSE(std::filesystem::exists(png)) << "a picture of a run that failed";
}

INSTANTIATE_TEST_SUITE_P(Inputs, BootBad, testing::ValuesIn(bad_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// panel-emu killed in the middle of a booted run, once the box's bartime
// has drawn (its trace on a pipe says so): its watchdog ends the box, and
// its files go.
TEST(BootEnd, OfAKilledPanelEmuEndsTheBox)
{
    RunFolder tmp;
    int trace[2];
    ASSERT_EQ(pipe2(trace, O_CLOEXEC), 0);
    const pid_t panel_emu = fork();
    if (panel_emu == 0) {
        setenv("TMPDIR", tmp.path.c_str(), 1);
        dup2(trace[1], STDOUT_FILENO);
        execl(PANEL_EMU, PANEL_EMU, "--boot", "--trace", "--", BARTIME, static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(panel_emu, 0);
    close(trace[1]);
    FILE *lines = fdopen(trace[0], "r");
    char line[4096];
    bool drew = false;
    while (!drew && std::fgets(line, sizeof line, lines))
        drew = std::string(line).find(" write 960 ") != std::string::npos;
    EXPECT_TRUE(drew) << "bartime drew no frame in the box";
    EXPECT_FALSE(tmp.users().empty()) << "no box ran";
    kill(panel_emu, SIGKILL);
    waitpid(panel_emu, nullptr, 0);
    std::fclose(lines);
    EXPECT_TRUE(nothing_left(tmp)) << "still running: " << testing::PrintToString(tmp.users());
    EXPECT_TRUE(eventually([&] { return tmp.empty(); }, 10s)) << "the run left files in its TMPDIR";
}

}  // namespace

// Without a box for the programs' CPU here there is nothing to test.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (const std::optional<std::string> missing = emu::box_missing(BARTIME)) {
        std::printf("Skipped: no box can be booted here: %s\n", missing->c_str());
        return 77;
    }
    return RUN_ALL_TESTS();
}
