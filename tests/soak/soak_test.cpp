// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Long runs on the emulated panel, the programs' clock sped up: warpfield
// for 20,000 frames, and bartime through a whole day, live in a terminal
// under panel-emu. What the programs and panel-emu hold (memory, open
// descriptors) is the same late in the run as early on, and every frame is
// the right one: warpfield's those of its golden record, bartime's the
// time of day it was drawn at, from hand-made digit pictures.
#include "clock_day.h"
#include "command.h"
#include "decode.h"
#include "images.h"
#include "picture.h"
#include "programs.h"
#include "run.h"
#include "temp_file.h"
#include "trace.h"
#include "warpfield_record.h"

#include <algorithm>
#include <cstdlib>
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

TEST(Soak, Warpfield20000FramesHoldsNoMoreAndEveryFrameIsTheRecordedOne)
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

    // The frames of the golden record, a thousand at a time.
    const WarpfieldRecord &record = warpfield_record();
    const std::vector<emu::Event> w = writes(s.events());
    ASSERT_GE(w.size(), frames);
    for (std::size_t n = 0; n < record.frames.size(); n++)
        ASSERT_EQ(set_pixels(w[n].data.data()), record.frames[n]) << "frame " << n << "\n"
                                                                  << picture(w[n].data.data());
    std::size_t checked = 0;
    for (const FramesDigest &d : record.digests) {
        if (d.last >= frames)
            break;
        std::uint64_t digest = fnv1a64_start;
        for (std::size_t n = d.first; n <= d.last; n++) {
            ASSERT_EQ(w[n].data.size(), std::size_t{PANEL_FRAME_BYTES}) << "frame " << n;
            ASSERT_EQ(w[n].reply.result, PANEL_FRAME_BYTES) << "frame " << n;
            digest = fnv1a64(digest, w[n].data.data(), w[n].data.size());
        }
        EXPECT_EQ(digest, d.fnv1a64) << "frames " << d.first << " to " << d.last << " are not the recorded ones";
        checked = d.last + 1;
    }
    EXPECT_EQ(checked, frames) << "the record ends before the run";
}

CommandResult tmux(const std::string &socket, std::vector<std::string> args)
{
    std::vector<std::string> argv = {"/usr/bin/env", "LC_ALL=C.UTF-8", TMUX_PROGRAM, "-u",
                                     "-f",           "/dev/null",      "-L",         socket};
    argv.insert(argv.end(), args.begin(), args.end());
    // A loaded machine can hold a tmux command up for seconds.
    return run_command(argv, 60);
}

bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return std::getline(stat, line) && line.substr(line.rfind(')') + 2, 1) != "Z";
}

// The process of `program` that `parent` started, or -1.
pid_t child_named(pid_t parent, const std::string &program)
{
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find('(') == std::string::npos)
            continue;
        const std::string name = line.substr(line.find('(') + 1, line.rfind(')') - line.find('(') - 1);
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state;
        pid_t ppid = -1;
        rest >> state >> ppid;
        if (name == program && ppid == parent)
            return static_cast<pid_t>(std::stol(it->path().filename().string()));
    }
    return -1;
}

// The panel in one of panel-emu's pictures at --scale 1.
std::vector<std::uint8_t> panel_of(const Image &image)
{
    const Colour ink{emu::lcd_ink.red, emu::lcd_ink.green, emu::lcd_ink.blue};
    const Colour background{emu::lcd_background.red, emu::lcd_background.green, emu::lcd_background.blue};
    std::string why;
    const auto frame = panel_in(image, 1, emu::image_margin, ink, background, why);
    EXPECT_TRUE(frame) << why;
    return frame ? std::vector<std::uint8_t>(frame->begin(), frame->end()) : std::vector<std::uint8_t>{};
}

// In the sanitizers' build, panel-emu keeps what it frees in
// AddressSanitizer's quarantine, 256 MB of it by default, which a slower
// machine fills later in the run: a small one is full from the first
// seconds on, so that what is held late is what is held early, however
// fast the machine. Other builds take no notice of the setting.
std::string small_quarantine()
{
    const char *outer = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (outer && *outer ? std::string(outer) + ":" : "") +
           "quarantine_size_mb=1";
}

// A day of bartime's clock at a thousandfold, live in a terminal under
// panel-emu: 100 s, a pass every 10 ms, with the trace, a picture a second
// before the end and the whole run as a GIF. panel-emu keeps no record of
// its own, and bartime nothing but its frame, so what each holds late in
// the run is what it held early on (keeping every request, panel-emu once
// grew by two megabytes a second). Every frame shows the time at which
// bartime read its clock, and that clock runs a thousand times as fast as
// the trace's from one offset: so there must be one offset for which each
// pass's minute is the one its clock showed at some moment between the
// earliest and the latest the pass can have read it (a load that holds a
// pass back moves those moments, not the check). The day takes 86.4 s: the
// run's 100 s leave room for a start that a loaded machine holds back.
TEST(Soak, BartimeLiveThroughADayAtAThousandfoldHoldsItsMemoryAndShowsEveryTimeRight)
{
    const double speed = 1000;
    const std::string socket = "panel-emu-soak-" + std::to_string(getpid());
    const TempFile png("day.png"), gif("day.gif"), trace("day.trace");
    const std::string asan = small_quarantine();
    auto r = tmux(socket, {"new-session",
                           "-d",
                           "-x",
                           "130",
                           "-y",
                           "40",
                           "--",
                           "/usr/bin/env",
                           "TZ=UTC",
                           asan,
                           PANEL_EMU,
                           "--time",
                           "2026-12-18 00:00",
                           "--speed",
                           "1000",
                           "--seconds",
                           "100",
                           "--trace",
                           trace.path,
                           "--png-at",
                           "-1",
                           "--png",
                           png.path,
                           "--gif",
                           gif.path,
                           "--scale",
                           "1",
                           "--",
                           BARTIME});
    ASSERT_EQ(r.status, 0) << r.err;
    const pid_t emu = static_cast<pid_t>(std::stol(tmux(socket, {"list-panes", "-F", "#{pane_pid}"}).out));

    // On a loaded machine panel-emu can take seconds to load before it
    // starts the program: the run's moments count from bartime's start,
    // which its 100 s also count from.
    pid_t bartime = -1;
    const auto launched = std::chrono::steady_clock::now();
    while ((bartime = child_named(emu, "bartime")) < 0 && alive(emu) &&
           std::chrono::steady_clock::now() < launched + std::chrono::seconds(60))
        std::this_thread::sleep_for(100ms);
    const auto started = std::chrono::steady_clock::now();
    if (bartime < 0)
        tmux(socket, {"kill-server"});
    ASSERT_GT(bartime, 0) << "bartime was not found under panel-emu";

    // Early: once the view, the GIF and the last second's window are under way.
    std::this_thread::sleep_until(started + std::chrono::seconds(15));
    const Holdings early = holdings(emu), bartime_early = holdings(bartime);
    const std::vector<std::string> screen = lines_of(tmux(socket, {"capture-pane", "-p"}).out);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back().rfind("bartime  graphics  ", 0), 0u) << screen.back();
    std::this_thread::sleep_until(started + std::chrono::seconds(80));
    const Holdings late = holdings(emu), bartime_late = holdings(bartime);
    while (alive(emu) && std::chrono::steady_clock::now() < started + std::chrono::seconds(120))
        std::this_thread::sleep_for(100ms);
    const bool ended = !alive(emu);
    tmux(socket, {"kill-server"});
    ASSERT_TRUE(ended) << "panel-emu ran past its --seconds";

    ASSERT_GT(early.vm_rss_kb, 0) << "/proc/" << emu << " could not be read";
    EXPECT_LE(late.vm_rss_kb, early.vm_rss_kb + 3 * 1024) << "early: " << early << "; late: " << late;
    EXPECT_EQ(late.descriptors, early.descriptors);
    EXPECT_EQ(bartime_late, bartime_early) << "bartime early: " << bartime_early;

    std::ifstream in(trace.path);
    const std::vector<emu::Event> events = emu::parse_trace(in);
    // Every frame shows the time at which bartime read its clock, midnight
    // to midnight.
    ASSERT_FALSE(expect_a_day_shown_right(events, speed).empty());

    // The pictures show what the trace says: the GIF's last is the last
    // frame, and the one a second before the end one of the day's.
    const Gif animation = decode_gif(gif.path);
    ASSERT_FALSE(animation.frames.empty());
    const auto last_frame = std::find_if(events.rbegin(), events.rend(),
                                         [](const emu::Event &e) { return e.kind == emu::EventKind::write; });
    EXPECT_EQ(panel_of(animation.frames.back().image), last_frame->data);
    const auto pictures = clock_pictures();
    EXPECT_TRUE(pictures.count(panel_of(decode_png(png.path)))) << "the picture a second before the end";
}

}  // namespace
