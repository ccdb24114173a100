// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Long runs on the emulated panel, the clock sped up by libfaketime:
// warpfield for 20,000 frames and bartime through a whole day. What the
// program holds (its memory and its open descriptors) is the same late in
// the run as early on, and every frame is the right one. And panel-emu
// itself, live in a terminal through a day of warpfield's clock, holds
// its memory flat.
#include "bars.h"
#include "clock.h"
#include "picture.h"
#include "run.h"
#include "starfield.h"

#include "command.h"
#include "decode.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

// What a process holds, from /proc.
struct Holdings {
    long vm_size_kb = -1, vm_rss_kb = -1;
    int descriptors = -1;
    bool operator==(const Holdings &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Holdings &h)
{
    return out << "VmSize " << h.vm_size_kb << " kB, VmRSS " << h.vm_rss_kb << " kB, " << h.descriptors
               << " descriptors";
}

Holdings holdings(pid_t pid)
{
    Holdings h;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string name;
        long kb = 0;
        fields >> name >> kb;
        if (name == "VmSize:")
            h.vm_size_kb = kb;
        else if (name == "VmRSS:")
            h.vm_rss_kb = kb;
    }
    std::error_code error;
    h.descriptors = 0;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        h.descriptors++;
    return h;
}

TEST(Soak, Warpfield20000FramesHoldsNoMoreAndEveryFrameIsTheStarFields)
{
    const std::size_t frames = 20000;
    emu::Options o;
    o.command = {WARPFIELD};
    o.fake_time = "+0 x100";  // the 80 ms pause passes in 0.8 ms
    emu::Session s(std::move(o));
    s.start();
    ASSERT_TRUE(wait_for_writes(s, 100));
    const Holdings early = holdings(s.pid());
    ASSERT_TRUE(wait_for_writes(s, frames, 600s)) << emu::count_writes(s.events()) << " frames written";
    const Holdings late = holdings(s.pid());
    s.stop();
    ASSERT_GT(early.descriptors, 0) << "/proc/" << s.pid() << " could not be read";
    EXPECT_EQ(late, early) << "early: " << early;

    // The same frames, made here from the same default random state.
    srandom(1);
    s_seed();
    screen_t expected;
    std::size_t n = 0;
    for (const emu::Event &w : writes(s.events())) {
        if (n == frames)
            break;
        s_update(expected);
        ASSERT_EQ(w.data, std::vector<std::uint8_t>(expected, expected + PANEL_FRAME_BYTES))
            << "frame " << n << "\n"
            << picture(w.data.data());
        ASSERT_EQ(w.reply.result, PANEL_FRAME_BYTES) << "frame " << n;
        n++;
    }
    EXPECT_EQ(n, frames);
}

// Every picture the clock can show, by the minute of the day it shows.
std::map<std::vector<std::uint8_t>, int> clock_pictures()
{
    std::map<std::vector<std::uint8_t>, int> pictures;
    for (int minute = 0; minute < 24 * 60; minute++) {
        screen_t s;
        clear_clock(s);
        myclock(minute / 60, minute % 60, s);
        pictures[std::vector<std::uint8_t>(s, s + PANEL_FRAME_BYTES)] = minute;
    }
    return pictures;
}

TEST(Soak, BartimeThroughADayHoldsNoMoreAndNeverTurnsBack)
{
    const long long midnight = 1797552000;  // 2026-12-18 00:00:00 UTC
    emu::Options o;
    o.command = {BARTIME};
    o.environment = {{"TZ", "UTC"}};
    // Ten seconds pass in 10 ms: a day in about a minute and a half, and a
    // pass would have to stall for 50 ms to miss a minute.
    o.fake_time = emu::faketime_at_instant(midnight + 1) + " x1000";
    emu::Session s(std::move(o));
    s.start();
    ASSERT_TRUE(wait_for_writes(s, 10));
    const Holdings early = holdings(s.pid());

    const auto pictures = clock_pictures();
    auto minute_of = [&](const emu::Event &w) {
        auto found = pictures.find(w.data);
        return found == pictures.end() ? -1 : found->second;
    };
    // The day is over when the clock shows midnight again: in any pass
    // that came since the last look, not only the latest, as the clock may
    // have gone on to 00:01 by the time this thread looks.
    std::size_t looked_at = 0, passes = 0;
    const bool day_over = s.wait_for(
        [&](const std::vector<emu::Event> &events) {
            for (; looked_at < events.size(); looked_at++) {
                const emu::Event &e = events[looked_at];
                if (e.kind == emu::EventKind::write && ++passes > 24 * 60 && minute_of(e) == 0)
                    return true;
            }
            return false;
        },
        600s);
    const Holdings late = holdings(s.pid());
    s.stop();
    ASSERT_TRUE(day_over) << emu::count_writes(s.events()) << " passes";
    ASSERT_GT(early.descriptors, 0) << "/proc/" << s.pid() << " could not be read";
    EXPECT_EQ(late, early) << "early: " << early;

    // At this speed a busy machine can hold a pass back past a whole minute
    // of the program's time, so minutes may be skipped; but every pass is a
    // clock picture, and the clock never goes back until midnight comes again.
    int last = 0;
    std::size_t n = 0, minutes_shown = 0;
    for (const emu::Event &w : writes(s.events())) {
        const int minute = minute_of(w);
        ASSERT_NE(minute, -1) << "pass " << n << " is no clock picture\n" << picture(w.data.data());
        if (last > 23 * 60 && minute == 0)
            break;  // midnight again
        ASSERT_GE(minute, last) << "pass " << n << " shows minute " << minute << " after minute " << last;
        minutes_shown += minute != last || n == 0;
        last = minute;
        n++;
    }
    EXPECT_GT(last, 23 * 60) << "the day's last hour was not shown";
    EXPECT_GT(minutes_shown, 12u * 60) << "the clock skipped most of the day";
}

CommandResult tmux(const std::string &socket, std::vector<std::string> args)
{
    std::vector<std::string> argv = {"/usr/bin/env", "LC_ALL=C.UTF-8", TMUX_PROGRAM, "-u",
                                     "-f",           "/dev/null",      "-L",         socket};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, 10);
}

bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return std::getline(stat, line) && line.substr(line.rfind(')') + 2, 1) != "Z";
}

// A day of warpfield's clock at a hundredfold is 864 s of the live view in
// a terminal, with a picture a second before the end and the whole run as a
// GIF: panel-emu keeps no record of its own, so what it holds late in the
// run is what it held early on. Keeping every request, it grew by more
// than two megabytes a second here.
TEST(Soak, PanelEmuLiveThroughADayOfWarpfieldHoldsItsMemory)
{
    const std::string socket = "panel-emu-soak-" + std::to_string(getpid());
    const std::string png = testing::TempDir() + socket + ".png", gif = testing::TempDir() + socket + ".gif";
    auto r = tmux(socket, {"new-session", "-d",      "-x",        "130",
                           "-y",          "40",      "--",        "/usr/bin/env",
                           "TZ=UTC",      PANEL_EMU, "--time",    "2026-12-18 00:00",
                           "--speed",     "100",     "--seconds", "864",
                           "--png-at",    "-1",      "--png",     png,
                           "--gif",       gif,       "--scale",   "1",
                           "--",          WARPFIELD});
    ASSERT_EQ(r.status, 0) << r.err;
    const pid_t emu = static_cast<pid_t>(std::stol(tmux(socket, {"list-panes", "-F", "#{pane_pid}"}).out));
    const auto started = std::chrono::steady_clock::now();

    // Early: once the view, the GIF and the last second's window are
    // under way.
    std::this_thread::sleep_until(started + std::chrono::seconds(120));
    const Holdings early = holdings(emu);
    const std::vector<std::string> screen = lines_of(tmux(socket, {"capture-pane", "-p"}).out);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back().rfind("warpfield  graphics  ", 0), 0u) << screen.back();
    std::this_thread::sleep_until(started + std::chrono::seconds(850));
    const Holdings late = holdings(emu);
    while (alive(emu) && std::chrono::steady_clock::now() < started + std::chrono::seconds(900))
        std::this_thread::sleep_for(100ms);
    const bool ended = !alive(emu);
    tmux(socket, {"kill-server"});
    ASSERT_TRUE(ended) << "panel-emu ran past its --seconds";

    ASSERT_GT(early.vm_rss_kb, 0) << "/proc/" << emu << " could not be read";
    EXPECT_LE(late.vm_rss_kb, early.vm_rss_kb + 3 * 1024) << "early: " << early << "; late: " << late;
    EXPECT_EQ(late.descriptors, early.descriptors);
    const Image last = decode_png(png);
    EXPECT_EQ(last.width, 124);
    std::ifstream animation(gif, std::ios::binary | std::ios::ate);
    EXPECT_GT(static_cast<long>(animation.tellg()), 1'000'000L) << "a day of stars in a GIF";
    std::filesystem::remove(png);
    std::filesystem::remove(gif);
}

}  // namespace
