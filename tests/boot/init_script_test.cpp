// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The init script as a box with BusyBox runs it: BusyBox's shell, and
// BusyBox's applets in the system's folder that the script searches first
// (bound over /usr/sbin in a mount namespace of the test's own), with the
// programs installed beside it by this build. The caller's search path
// holds decoys, which the script must never run. Started inside a session
// of the emulated panel, the program it starts inherits the session's
// preload and draws on that panel.
#include "clock_frame.h"
#include "command.h"
#include "picture.h"
#include "session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// LSB's exit codes of init scripts.
constexpr int lsb_ok = 0;
constexpr int lsb_failed = 1;              // start, stop: any other failure
constexpr int lsb_dead_with_pid_file = 1;  // status
constexpr int lsb_bad_arguments = 2;
constexpr int lsb_not_running = 3;  // status; elsewhere: not implemented
constexpr int lsb_not_installed = 5;
constexpr int lsb_not_configured = 6;

// The box's programs as a refusal names them: "a, b or c".
std::string choices()
{
    std::vector<std::string> names;
    std::istringstream words(PROGRAMS);
    for (std::string name; words >> name;)
        names.push_back(name);
    std::string text;
    for (std::size_t i = 0; i < names.size(); i++)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

std::string read_text(const fs::path &p)
{
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program that process pid runs, or nothing once it has ended (a
// process that has ended but is not yet reaped has no program either).
fs::path program_of(pid_t pid)
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? fs::path() : exe;
}

class InitScript : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(WORK_DIR) / "init.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        prefix_ = root_ / "usr";
        // This build as installed below a prefix of the test's own: the
        // script names the programs, the settings and the pid file there.
        for (const char *component : {"programs", "boot"}) {
            CommandResult r = run_command(
                {CMAKE_PROGRAM, "--install", BUILD_DIR, "--prefix", prefix_.string(), "--component", component});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
        }
        // The pid file's folder, PREFIX/var/run, is not made: the script
        // must make it, as on a box installed below such a prefix.

        // BusyBox's applets as the only commands.
        applets_ = root_ / "busybox";
        fs::create_directories(applets_);
        CommandResult r = run_command({BUSYBOX, "--install", "-s", applets_.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(fs::exists(applets_ / "start-stop-daemon"));
        ASSERT_TRUE(fs::exists(script()));

        // Whoever calls the script may have anything on their search path:
        // here, commands that say they were run and fail.
        decoys_ = root_ / "decoys";
        fs::create_directories(decoys_);
        for (const char *decoy : {"start-stop-daemon", "sleep", "mkdir", "rm", "cat"}) {
            std::ofstream(decoys_ / decoy) << "#!/bin/sh\necho " << decoy << " >>" << decoy_log() << "\nexit 1\n";
            fs::permissions(decoys_ / decoy, fs::perms::owner_all);
        }
    }

    void TearDown() override
    {
        EXPECT_FALSE(fs::exists(decoy_log())) << "the script ran the caller's " << read_text(decoy_log());
        // A test that failed half way must not leave its program running.
        if (pid_t pid = pid_in_file(); pid > 0 && program_of(pid).parent_path() == prefix_ / "bin")
            kill(pid, SIGKILL);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path script() const { return prefix_ / "etc/init.d/vesk-panel"; }
    fs::path pid_file() const { return prefix_ / "var/run/vesk-panel.pid"; }
    fs::path program(const char *name) const { return prefix_ / "bin" / name; }
    fs::path decoy_log() const { return root_ / "decoys-run"; }

    pid_t pid_in_file() const
    {
        std::string text = read_text(pid_file());
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }

    void settings(const std::string &program, const std::string &args = "", const std::string &start_seconds = "")
    {
        std::ofstream file(prefix_ / "etc/default/vesk-panel");
        file << "VESK_PANEL_PROGRAM=" << program << "\nVESK_PANEL_ARGS=\"" << args << "\"\n";
        if (!start_seconds.empty())
            file << "VESK_PANEL_START_SECONDS=" << start_seconds << "\n";
    }

    // BusyBox's shell runs the script in a mount namespace where /usr/sbin
    // holds BusyBox's applets; one that is not root maps itself to root
    // there to be allowed the mount.
    std::vector<std::string> command(const std::string &action) const
    {
        std::vector<std::string> argv = {UNSHARE_PROGRAM, "--mount"};
        if (geteuid() != 0)
            argv.emplace_back("--map-root-user");
        for (const std::string &a :
             {std::string("/bin/sh"), std::string("-c"),
              std::string(MOUNT_PROGRAM " --bind \"$1\" /usr/sbin && shift && exec " BUSYBOX " sh \"$@\""),
              std::string("sh"), applets_.string(), script().string(), action})
            argv.push_back(a);
        return argv;
    }

    // The script run outside the emulated panel (status, stop).
    CommandResult init(const std::string &action) const
    {
        std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + decoys_.string()};
        for (const std::string &a : command(action))
            argv.push_back(a);
        return run_command(argv);
    }

    // The script run inside a session of the emulated panel, which outlives
    // it; the test looks at the panel afterwards.
    std::unique_ptr<emu::Session> on_panel(const std::string &action, emu::Options o = {}, int expected = lsb_ok)
    {
        o.command = command(action);
        o.environment.emplace_back("PATH", decoys_.string());
        auto s = std::make_unique<emu::Session>(std::move(o));
        s->start();
        auto end = s->wait(30s);
        EXPECT_TRUE(end.has_value()) << "the init script did not return";
        if (end) {
            EXPECT_EQ(end->code, expected) << action << ":\n" << s->program_stdout() << s->program_stderr();
        }
        return s;
    }

    // Waits until the panel has been written to n times.
    static bool frames(emu::Session &s, std::size_t n)
    {
        return s.wait_for([n](const auto &events) { return emu::count_writes(events) >= n; }, 20s);
    }

    static std::vector<std::uint8_t> first_frame(const emu::Session &s)
    {
        for (const emu::Event &e : s.events())
            if (e.kind == emu::EventKind::write)
                return e.data;
        return {};
    }

    // Waits until the program that pid runs has ended.
    static bool ends(pid_t pid)
    {
        for (int i = 0; i < 2000 && !program_of(pid).empty(); ++i)
            usleep(10000);
        return program_of(pid).empty();
    }

    fs::path root_, prefix_, applets_, decoys_;
};

emu::Options at_1234()
{
    emu::Options o;
    o.fake_time = "@2026-12-18 12:34:00";
    o.environment = {{"TZ", "UTC"}};
    return o;
}

TEST_F(InitScript, StartShowsTheClockStatusSeesItAndStopEndsItLeavingThePicture)
{
    // No settings file: bartime, as on a box where nobody chose.
    fs::remove(prefix_ / "etc/default/vesk-panel");
    auto panel = on_panel("start", at_1234());
    ASSERT_TRUE(frames(*panel, 1));
    const auto clock = clock_frame_bytes(12, 34);
    const std::vector<std::uint8_t> shown = first_frame(*panel);
    EXPECT_EQ(shown, clock) << picture(shown.data());

    const pid_t pid = pid_in_file();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(program_of(pid), program("bartime"));
    CommandResult status = init("status");
    EXPECT_EQ(status.status, lsb_ok) << status.out << status.err;
    EXPECT_NE(status.out.find("bartime is running (pid " + std::to_string(pid) + ")"), std::string::npos)
        << status.out;

    // One program at a time: a second start leaves the first alone.
    CommandResult again = init("start");
    EXPECT_EQ(again.status, lsb_ok) << again.err;
    EXPECT_EQ(pid_in_file(), pid);
    EXPECT_EQ(program_of(pid), program("bartime"));

    CommandResult stop = init("stop");
    EXPECT_EQ(stop.status, lsb_ok) << stop.out << stop.err;
    EXPECT_TRUE(ends(pid));
    EXPECT_FALSE(fs::exists(pid_file()));
    // The program changes nothing on a signal: the clock stays.
    const emu::PanelState after = panel->panel();
    EXPECT_EQ(after.mode, emu::Mode::graphics);
    EXPECT_EQ(std::vector<std::uint8_t>(after.frame.begin(), after.frame.end()), clock)
        << picture(after.frame.data());

    status = init("status");
    EXPECT_EQ(status.status, lsb_not_running) << status.out << status.err;
    EXPECT_NE(status.out.find("not running"), std::string::npos) << status.out;
    // Stopping what does not run is no failure.
    EXPECT_EQ(init("stop").status, lsb_ok);
}

TEST_F(InitScript, RestartStopsWhateverRunsAndStartsTheProgramTheSettingsNowName)
{
    settings("warpfield");
    auto stars = on_panel("start");
    ASSERT_TRUE(frames(*stars, 3));
    const pid_t warpfield = pid_in_file();
    ASSERT_EQ(program_of(warpfield), program("warpfield"));

    // homeward with its argument: its start from two random bytes, two
    // steps from two more, far from the bed, and then the bytes run dry; at
    // a twofold clock, so that its five seconds of text and three of pause
    // pass sooner, but not so soon that it seems to end at once.
    settings("homeward", "0");
    emu::Options o;
    o.random = emu::RandomScript{{0x00, 0x11, 0x22, 0x33}, false};
    o.fake_time = "+0 x2";
    auto walk = on_panel("restart", o);
    EXPECT_TRUE(ends(warpfield));
    const pid_t homeward = pid_in_file();
    ASSERT_GT(homeward, 0);
    EXPECT_NE(homeward, warpfield);
    // homeward ends by itself, the panel back in text mode and blank: its
    // last request a clear (its closes may follow at once).
    EXPECT_TRUE(walk->wait_for(
        [](const auto &events) {
            auto last = std::find_if(events.rbegin(), events.rend(), emu::is_request);
            return last != events.rend() && last->kind == emu::EventKind::ioctl &&
                   last->request == LCD_REQ_CLEAR && emu::count_writes(events) >= 2;
        },
        20s));
    EXPECT_TRUE(ends(homeward));
    std::size_t pixels = 0;
    for (const emu::Event &e : walk->events())
        pixels += e.kind == emu::EventKind::ioctl && e.request == LCD_REQ_PIXEL;
    EXPECT_EQ(pixels, 2u) << "one pixel for each step";
    EXPECT_EQ(walk->panel().mode, emu::Mode::text);

    CommandResult status = init("status");
    EXPECT_EQ(status.status, lsb_dead_with_pid_file) << status.out << status.err;
    EXPECT_EQ(init("stop").status, lsb_ok);
    EXPECT_EQ(init("status").status, lsb_not_running);
}

TEST_F(InitScript, AProgramThatEndsAtOnceFailsTheStartAndLeavesNoPidFile)
{
    // bartime's start-up ends with status 1 when the panel refuses its mode,
    // within the script's moment however loaded the machine.
    settings("bartime", "", "5");
    emu::Options o = at_1234();
    o.faults.mode_error = EIO;
    auto panel = on_panel("start", o, lsb_failed);
    EXPECT_NE(panel->program_stderr().find(program("bartime").string() + " ended as soon as it started"),
              std::string::npos)
        << panel->program_stderr();
    EXPECT_FALSE(fs::exists(pid_file()));
    EXPECT_EQ(emu::count_writes(panel->events()), 0u);

    CommandResult status = init("status");
    EXPECT_EQ(status.status, lsb_not_running) << status.out << status.err;
}

TEST_F(InitScript, SettingsThatNameNoneOfTheProgramsStartNothing)
{
    for (const char *value : {"sh", "/usr/bin/bartime", "../bin/bartime", "bartime/", "Bartime", "''"}) {
        settings(value);
        CommandResult r = init("start");
        EXPECT_EQ(r.status, lsb_not_configured) << value << ": " << r.out << r.err;
        EXPECT_NE(r.err.find("not " + choices()), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(pid_file())) << value;
    }
}

TEST_F(InitScript, AProgramThatIsNotInstalledIsSaidSo)
{
    fs::remove(program("warpfield"));
    settings("warpfield");
    CommandResult r = init("start");
    EXPECT_EQ(r.status, lsb_not_installed) << r.out << r.err;
    EXPECT_NE(r.err.find(program("warpfield").string() + " is not installed"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(pid_file()));
}

TEST_F(InitScript, AStalePidFileNeverMakesItSignalSomeoneElse)
{
    // The pid file names a process that is none of ours.
    const pid_t stranger = fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    fs::create_directories(pid_file().parent_path());
    std::ofstream(pid_file()) << stranger << "\n";

    EXPECT_EQ(init("status").status, lsb_dead_with_pid_file);
    EXPECT_EQ(init("stop").status, lsb_ok);
    EXPECT_FALSE(program_of(stranger).empty()) << "stop signalled a process that is not ours";
    EXPECT_EQ(init("status").status, lsb_not_running);

    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
}

TEST_F(InitScript, ActionsItDoesNotKnow)
{
    struct Case {
        const char *action;
        int status;
    };
    for (Case c :
         {Case{"reload", lsb_not_running}, Case{"", lsb_bad_arguments}, Case{"begin", lsb_bad_arguments}}) {
        CommandResult r = init(c.action);
        EXPECT_EQ(r.status, c.status) << c.action << ": " << r.err;
        EXPECT_FALSE(r.err.empty()) << c.action;
        EXPECT_FALSE(fs::exists(pid_file())) << c.action;
    }
}

}  // namespace
