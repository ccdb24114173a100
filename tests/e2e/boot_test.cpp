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
#include "box_root.h"
#include "clock_frame.h"
#include "command.h"
#include "decode.h"
#include "images.h"
#include "machine.h"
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

// A root as a builder's image has it: the box's BusyBox, the package
// installed from the box build (cmake --install, DESTDIR) with its boot
// files, the C library its programs need, and an inittab that mounts /proc,
// starts the package's init script at boot and stops it at shutdown, with
// `more` for the rest of the boot.
std::filesystem::path make_root(const std::filesystem::path &root, const std::string &more)
{
    const std::filesystem::path build = std::filesystem::path(BARTIME).parent_path().parent_path();
    for (const char *component : {"programs", "boot"}) {
        const CommandResult r =
            run_command({"/usr/bin/env", "DESTDIR=" + root.string(), CMAKE_COMMAND, "--install", build.string(),
                         "--prefix", "/usr", "--component", component});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    const std::filesystem::path busybox = emu::box_kernel_of(BARTIME).value_or("") / "busybox";
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "sbin");
    std::filesystem::create_directories(root / "proc");
    std::filesystem::copy_file(busybox, root / "bin/busybox");
    for (const char *applet : {"sh", "mount", "mkdir", "rm", "sleep", "cat"})
        std::filesystem::create_symlink("busybox", root / "bin" / applet);
    for (const char *applet : {"init", "poweroff", "start-stop-daemon"})
        std::filesystem::create_symlink("../bin/busybox", root / "sbin" / applet);
    // The loader where the programs look for it, the libraries in /lib.
    const std::optional<emu::ElfIdentity> elf = emu::read_elf(BARTIME);
    const emu::BoxTarget *target = elf ? emu::box_target_of(*elf) : nullptr;
    if (elf && target && !elf->interpreter.empty()) {
        const std::filesystem::path sysroot = std::filesystem::path("/usr") / target->triplet;
        const std::filesystem::path loader = root / std::filesystem::path(elf->interpreter).relative_path();
        std::filesystem::create_directories(loader.parent_path());
        std::filesystem::copy_file(sysroot / std::filesystem::path(elf->interpreter).relative_path(), loader,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::create_directories(root / "lib");
        for (const std::filesystem::path &library :
             emu::needed_libraries(BARTIME, {sysroot / "lib", sysroot / "lib" / target->triplet}))
            std::filesystem::copy_file(library, root / "lib" / library.filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
    std::ofstream(root / "etc/inittab") << "::sysinit:/bin/mount -t proc proc /proc\n"
                                           "::sysinit:/etc/init.d/vesk-panel start\n"
                                        << more
                                        << "::shutdown:/bin/sh -c '/etc/init.d/vesk-panel stop; "
                                           "echo \"at shutdown: $?\"'\n";
    return root;
}

// What the box's console said, a line at a time: its serial port ends
// each line with a carriage return too.
std::vector<std::string> console_lines(const std::string &out)
{
    std::vector<std::string> lines = lines_of(out);
    for (std::string &line : lines)
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    return lines;
}

// The trace's lines without their times.
std::vector<std::string> trace_lines(const std::string &file)
{
    std::vector<std::string> lines;
    for (const std::string &line : lines_of(slurp(file)))
        lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
}

// bartime at boot until the init script's stop ended it: its open, its
// frames, its end's release, and nothing of it after that.
void expect_bartime_until_its_stop(const std::vector<std::string> &lines)
{
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "open /dev/vesk/lcd0 O_RDWR");
    const auto release = std::find(lines.begin(), lines.end(), "release /dev/vesk/lcd0");
    ASSERT_NE(release, lines.end()) << "bartime was not stopped";
    EXPECT_NE(
        std::find_if(lines.begin(), release, [](const std::string &l) { return l.starts_with("write 960 "); }),
        release)
        << "bartime drew nothing";
    EXPECT_EQ(std::count_if(release, lines.end(), [](const std::string &l) { return !l.starts_with("exit "); }), 1)
        << "the panel was used after bartime's stop";
}

// bartime's picture at 12:34, as this build's draws it.
std::string hosts_picture_at_1234(const std::filesystem::path &png)
{
    const CommandResult r = run_command({"/usr/bin/env", "TZ=UTC0", PANEL_EMU, "--time", "2026-12-18 12:34",
                                         "--seconds", "2", "--png", png.string(), "--", BARTIME_BUILT},
                                        60);
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_EQ(panel_of(png.string()), clock_frame_bytes(12, 34)) << "the host's picture";
    return slurp(png);
}

// The root's own init starts the program that /etc/default/vesk-panel
// names at boot (bartime), through the package's init script, whose stop
// ends it a few seconds later; the panel keeps its last picture, the
// host's at the same time; the root powers itself off, which ends the run.
TEST(BootRoot, ItsInitStartsTheProgramAndItsStopEndsIt)
{
    RunFolder tmp;
    const std::filesystem::path work = tmp.path.string() + "-work";
    const std::filesystem::path root = make_root(
        work / "root", "::once:/bin/sh -c 'sleep 3; /etc/init.d/vesk-panel stop; echo \"stop: $?\"; poweroff'\n");
    ASSERT_FALSE(testing::Test::HasFailure());
    const std::filesystem::path trace = work / "trace", png = work / "panel.png";
    const CommandResult r = run_command({"/usr/bin/env", "TZ=UTC0", "TMPDIR=" + tmp.path.string(), PANEL_EMU,
                                         "--boot", "--rootfs", root.string(), "--time", "2026-12-18 12:34",
                                         "--trace", trace.string(), "--png", png.string()},
                                        240);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> console = console_lines(r.out);
    EXPECT_NE(std::find(console.begin(), console.end(), "stop: 0"), console.end()) << r.out;
    EXPECT_NE(std::find(console.begin(), console.end(), "at shutdown: 0"), console.end()) << r.out;
    expect_bartime_until_its_stop(trace_lines(trace));
    EXPECT_TRUE(slurp(png) == hosts_picture_at_1234(work / "host.png"))
        << "the root's bartime drew another picture";
    EXPECT_TRUE(nothing_left(tmp)) << "still running: " << testing::PrintToString(tmp.users());
    std::filesystem::remove_all(work);
    EXPECT_TRUE(tmp.empty()) << "the run left files in its TMPDIR";
}

// The run's end (--seconds) powers the root off in order: its init runs
// its shutdown, whose init script's stop ends bartime.
TEST(BootRootEnd, AtSecondsPowersTheRootOffInOrder)
{
    RunFolder tmp;
    const std::filesystem::path work = tmp.path.string() + "-work";
    const std::filesystem::path root = make_root(work / "root", "");
    ASSERT_FALSE(testing::Test::HasFailure());
    const std::filesystem::path trace = work / "trace";
    const CommandResult r =
        run_command({"/usr/bin/env", "TZ=UTC0", "TMPDIR=" + tmp.path.string(), PANEL_EMU, "--boot", "--rootfs",
                     root.string(), "--seconds", "3", "--trace", trace.string()},
                    240);
    EXPECT_EQ(r.status, 124) << r.out << r.err;
    const std::vector<std::string> console = console_lines(r.out);
    EXPECT_NE(std::find(console.begin(), console.end(), "at shutdown: 0"), console.end()) << r.out;
    expect_bartime_until_its_stop(trace_lines(trace));
    EXPECT_TRUE(nothing_left(tmp)) << "still running: " << testing::PrintToString(tmp.users());
    std::filesystem::remove_all(work);
    EXPECT_TRUE(tmp.empty()) << "the run left files in its TMPDIR";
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
    enum Kernel { given, none, without_cuse, without_console, without_disk } kernel = given;
    const char *init = nullptr;  // a script as the box's early stage
    // --rootfs: a root made in the test's folder, in place of the program
    // (with `program_too`, besides it).
    std::filesystem::path (*root)(const std::filesystem::path &work) = nullptr;
    bool program_too = false;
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

// Roots of the box's BusyBox, and of other things.
std::filesystem::path root_with_init(const std::filesystem::path &work, const std::filesystem::path &init)
{
    std::filesystem::create_directories(work / "root/sbin");
    std::filesystem::copy_file(init, work / "root/sbin/init");
    return work / "root";
}

std::filesystem::path busybox() { return emu::box_kernel_of(BARTIME).value_or("") / "busybox"; }

std::string mke2fs()
{
    for (const char *folder : {"/usr/sbin", "/sbin"})
        if (access((std::filesystem::path(folder) / "mke2fs").c_str(), X_OK) == 0)
            return (std::filesystem::path(folder) / "mke2fs").string();
    return "mke2fs";
}

const BadCase root_cases[] = {
    {"no_such_root",
     {},
     {},
     127,
     "no such root",
     BadCase::box,
     BadCase::given,
     nullptr,
     [](const std::filesystem::path &work) { return work / "nothing"; }},
    {"a_root_without_init",
     {},
     {},
     125,
     "has no /sbin/init for the box to hand over to",
     BadCase::box,
     BadCase::given,
     nullptr,
     [](const std::filesystem::path &work) {
         std::filesystem::create_directories(work / "root/bin");
         std::filesystem::copy_file(busybox(), work / "root/bin/busybox");
         return work / "root";
     }},
    {"a_root_for_this_pc",
     {},
     {},
     127,
     "which panel-emu has no box to boot for",
     BadCase::box,
     BadCase::given,
     nullptr,
     [](const std::filesystem::path &work) { return root_with_init(work, BARTIME_BUILT); }},
    {"a_root_image_that_is_none",
     {},
     {},
     125,
     "is no root image",
     BadCase::box,
     BadCase::given,
     nullptr,
     [](const std::filesystem::path &work) {
         std::ofstream(work / "rootfs.ext4") << std::string(4096, 'x');
         return work / "rootfs.ext4";
     }},
    {"a_kernel_without_a_disk_for_the_root",
     {},
     {},
     125,
     "no virtio block device",
     BadCase::box,
     BadCase::without_disk,
     nullptr,
     [](const std::filesystem::path &work) {
         const std::filesystem::path image = work / "rootfs.ext4";
         const CommandResult r = run_command(
             {mke2fs(), "-q", "-t", "ext4", "-d", root_with_init(work, busybox()).string(), image.string(), "8M"});
         EXPECT_EQ(r.status, 0) << r.err;
         return image;
     }},
    {"a_root_and_a_program",
     {},
     {},
     2,
     "--rootfs boots the root's own init",
     BadCase::box,
     BadCase::given,
     nullptr,
     [](const std::filesystem::path &work) { return root_with_init(work, busybox()); },
     true},
};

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
    for (const char *list : {"order", "disk-order"}) {
        std::ifstream order(kernel / "modules" / list);
        std::ofstream kept(copy / "modules" / list);
        for (std::string name; std::getline(order, name);)
            if (!name.empty() && name != module) {
                std::filesystem::copy_file(kernel / "modules" / name, copy / "modules" / name);
                kept << name << "\n";
            }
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
    if (c.kernel == BadCase::without_disk)
        argv.push_back("PANEL_EMU_BOOT_DIR=" + kernel_without(work, "virtio_blk.ko"));
    if (c.init) {
        const std::filesystem::path init = work / "init";
        std::ofstream(init) << c.init;
        std::filesystem::permissions(init, std::filesystem::perms::owner_all);
        argv.push_back("PANEL_EMU_BOX_INIT=" + init.string());
    }
    const std::filesystem::path png = work / "panel.png";
    argv.insert(argv.end(), {PANEL_EMU, "--boot", "--png", png.string()});
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    if (c.root)
        argv.insert(argv.end(), {"--rootfs", c.root(work).string()});
    if (!c.root || c.program_too)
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
INSTANTIATE_TEST_SUITE_P(Roots, BootBad, testing::ValuesIn(root_cases),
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
