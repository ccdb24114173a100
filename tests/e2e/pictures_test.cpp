// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu's pictures of real runs, read back with libpng and giflib, and
// its trace file read back with the emulator's parser.
#include "clock_frame.h"
#include "command.h"
#include "decode.h"
#include "images.h"
#include "programs.h"
#include "recording.h"
#include "run.h"
#include "temp_file.h"
#include "trace.h"
#include "warpfield_record.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

const Colour ink{emu::lcd_ink.red, emu::lcd_ink.green, emu::lcd_ink.blue};
const Colour background{emu::lcd_background.red, emu::lcd_background.green, emu::lcd_background.blue};

FrameBytes panel_of(const Image &image, int scale)
{
    std::string why;
    auto frame = panel_in(image, scale, emu::image_margin, ink, background, why);
    EXPECT_TRUE(frame) << why;
    return frame.value_or(FrameBytes{});
}

FrameBytes to_frame(const std::vector<std::uint8_t> &bytes)
{
    FrameBytes f{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), f.size()), f.begin());
    return f;
}

// A trace line after its time stamp.
std::string what(const std::string &line) { return line.substr(line.find(' ') + 1); }

struct ClockCase {
    const char *time;
    int h, m;
    std::vector<std::string> scale;  // the option, or none for the default
    int pixels_per_pixel;
};

class ClockPng : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockPng, DecodesToTheFrameOnThePanel)
{
    const ClockCase &c = GetParam();
    TempFile png("clock.png");
    std::vector<std::string> args = {"/usr/bin/env", "TZ=UTC", PANEL_EMU,   "--png", png.path,
                                     "--time",       c.time,   "--seconds", "1"};
    args.insert(args.end(), c.scale.begin(), c.scale.end());
    args.insert(args.end(), {"--", BARTIME});
    auto r = run_command(args);
    ASSERT_EQ(r.status, 124) << r.err;
    const FrameBytes shown = panel_of(decode_png(png.path), c.pixels_per_pixel);
    EXPECT_EQ(shown, clock_frame(c.h, c.m)) << picture(shown.data());
}

INSTANTIATE_TEST_SUITE_P(Times, ClockPng,
                         testing::Values(ClockCase{"2026-12-18 12:34", 12, 34, {}, 4},
                                         ClockCase{"2026-12-18 23:59", 23, 59, {"--scale", "3"}, 3},
                                         ClockCase{"2026-12-18 07:08", 7, 8, {"--scale", "1"}, 1}),
                         [](const auto &param_info) {
                             return "at_" + std::to_string(param_info.param.h * 100 + param_info.param.m);
                         });

TEST(PanelEmuPng, HomewardsTextIsDrawnInItsCells)
{
    TempFile png("text.png");
    auto r = run_command({PANEL_EMU, "--png", png.path, "--seconds", "1", "--", HOMEWARD});
    ASSERT_EQ(r.status, 124) << r.err;
    const FrameBytes shown = panel_of(decode_png(png.path), 4);
    // The text starts with a line feed: line 0 is blank, and "Let's see if"
    // begins line 1, in the 6 x 8 cells of the default font.
    EXPECT_EQ(picture(shown.data(), 0, 0, 119, 7), picture(FrameBytes{}.data(), 0, 0, 119, 7));
    EXPECT_EQ(picture(shown.data(), 0, 8, 5, 15),
              ".#....\n.#....\n.#....\n.#....\n.#....\n.#....\n.#####\n......\n");
    EXPECT_EQ(picture(shown.data(), 0, 40, 119, 63), picture(FrameBytes{}.data(), 0, 40, 119, 63))
        << "lines 5 to 7 are blank\n"
        << picture(shown.data());
}

// The walk: its start (87, 10) and three steps, the last of them home.
const std::vector<std::uint8_t> short_walk = {87, 10, 6, 4, 4, 4};

TEST(PanelEmuPng, ANegativeMomentCountsBackFromTheEndAndShowsTheFinishedWalk)
{
    // What the finished walk shows: the bed and the walker's toggled trail.
    emu::Options o;
    o.command = {HOMEWARD, "0"};
    o.random = emu::RandomScript{short_walk, false};
    o.fake_time = "+0 x1000";
    emu::Session s(std::move(o));
    s.start();
    ASSERT_TRUE(s.wait(60s));
    const auto w = writes(s.events());
    const auto bed =
        std::find_if(w.begin(), w.end(), [](const emu::Event &e) { return e.length == PANEL_FRAME_BYTES; });
    ASSERT_NE(bed, w.end());
    FrameBytes walked = to_frame(bed->data);
    for (const emu::Event &e : s.events())
        if (e.pixel)
            putpixel(e.pixel->x, e.pixel->y, static_cast<char>(e.pixel->v), walked.data());

    TempFile bytes("walk.bin"), png("walk.png");
    std::ofstream(bytes.path, std::ios::binary)
        .write(reinterpret_cast<const char *>(short_walk.data()), static_cast<std::streamsize>(short_walk.size()));
    // Homeward waits three seconds between the walk's end and the blank text.
    auto r =
        run_command({PANEL_EMU, "--png", png.path, "--png-at", "-1", "--random", bytes.path, "--", HOMEWARD, "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const FrameBytes shown = panel_of(decode_png(png.path), 4);
    EXPECT_EQ(shown, walked) << picture(shown.data());
}

// Trace file events and a test's own events, compared request by request.
void expect_same_requests(const std::vector<emu::Event> &traced, const std::vector<emu::Event> &recorded)
{
    ASSERT_EQ(traced.size(), recorded.size());
    for (std::size_t i = 0; i < traced.size(); i++) {
        const emu::Event &a = traced[i], &b = recorded[i];
        const std::string where = "request " + std::to_string(i) + ": " + emu::format_event(b);
        EXPECT_EQ(a.kind, b.kind) << where;
        EXPECT_EQ(a.request, b.request) << where;
        EXPECT_EQ(a.mode, b.mode) << where;
        EXPECT_EQ(what(emu::format_event(a, true)), what(emu::format_event(b, true))) << where;
        EXPECT_EQ(a.data, b.data) << where;
        EXPECT_EQ(a.reply.result, b.reply.result) << where;
    }
}

TEST(PanelEmuTrace, AFileTraceOfAWalkReadsBackAsTheTestsOwnRunOfIt)
{
    const std::string walk_file = TEST_DATA "/walk.bin";
    std::ifstream in(walk_file, std::ios::binary);
    const std::vector<std::uint8_t> walk_bytes{std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>()};
    ASSERT_GT(walk_bytes.size(), 100u) << walk_file;

    emu::Options o;
    o.command = {HOMEWARD, "0"};
    o.random = emu::RandomScript{walk_bytes, false};
    o.fake_time = "+0 x1000";
    emu::Session s(std::move(o));
    s.start();
    ASSERT_TRUE(s.wait(60s));

    TempFile trace("walk.trace");
    auto r = run_command({PANEL_EMU, "--trace", trace.path, "--random", walk_file, "--", HOMEWARD, "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "the trace goes to its file only";
    std::ifstream file(trace.path);
    const std::vector<emu::Event> traced = emu::parse_trace(file);
    expect_same_requests(requests(traced), requests(s.events()));
    for (std::size_t i = 1; i < traced.size(); i++)
        ASSERT_GE(traced[i].at, traced[i - 1].at) << "line " << i + 1;
}

TEST(PanelEmuGif, WarpfieldsFramesComeWithTheirRealDelays)
{
    TempFile gif_file("warp.gif"), trace_file("warp.trace");
    auto r = run_command({PANEL_EMU, "--gif", gif_file.path, "--trace", trace_file.path, "--scale", "2",
                          "--seconds", "1.5", "--", WARPFIELD});
    ASSERT_EQ(r.status, 124) << r.err;
    std::ifstream in(trace_file.path);
    const std::vector<emu::Event> frames = writes(emu::parse_trace(in));
    ASSERT_GE(frames.size(), 10u);
    const Gif gif = decode_gif(gif_file.path);
    EXPECT_TRUE(gif.loops);

    // A frame written in the first 20 ms replaces the blank panel of the
    // start; after that, each frame of warpfield's is a picture of the GIF.
    const std::size_t lead = frames[0].at >= std::chrono::milliseconds(20) ? 1 : 0;
    ASSERT_EQ(gif.frames.size(), frames.size() + lead);
    int total = 0;
    for (std::size_t i = 0; i < gif.frames.size(); i++) {
        total += gif.frames[i].delay;
        if (i < lead)
            continue;
        const emu::Event &f = frames[i - lead];
        EXPECT_EQ(panel_of(gif.frames[i].image, 2), to_frame(f.data)) << "frame " << i;
        if (i - lead + 1 < frames.size()) {
            // The GIF's first picture is shown from the start of the run.
            const auto shown_from = i == 0 ? std::chrono::nanoseconds::zero() : f.at;
            const auto gap =
                std::chrono::duration_cast<std::chrono::milliseconds>(frames[i - lead + 1].at - shown_from);
            EXPECT_GE(gif.frames[i].delay, 8) << "warpfield's frames are at least 80 ms apart";
            EXPECT_NEAR(gif.frames[i].delay, gap.count() / 10.0, 1) << "frame " << i;
        }
    }
    EXPECT_GE(total, 150) << "the delays add up to the run";
}

// --speed runs the program's clock faster from where --time starts it:
// ten seconds before a minute ends, bartime's next pass, a tenth of a
// second later at a hundredfold, shows the next minute.
TEST(PanelEmuTrace, TheProgramsClockRunsAtTheSpeedAsked)
{
    TempFile trace("clock.trace");
    auto r = run_command({"/usr/bin/env", "TZ=UTC", PANEL_EMU, "--trace", trace.path, "--time",
                          "2026-12-18 12:34:50", "--speed", "100", "--seconds", "0.6", "--", BARTIME});
    ASSERT_EQ(r.status, 124) << r.err;
    std::ifstream in(trace.path);
    const std::vector<emu::Event> frames = writes(emu::parse_trace(in));
    ASSERT_GE(frames.size(), 3u) << "a pass every tenth of a second";
    EXPECT_EQ(to_frame(frames[0].data), clock_frame(12, 34));
    EXPECT_EQ(to_frame(frames[1].data), clock_frame(12, 35));
    EXPECT_GE(frames[1].at - frames[0].at, std::chrono::milliseconds(100)) << "ten seconds of the clock's";
}

// The live panel (the driver's) and the panel rebuilt from the record,
// written as a trace and read back, after every event of a real run, under
// each kind of fault. (homeward stops at a refused clear or mode request,
// before its text.)
struct LiveCase {
    const char *name;
    std::vector<std::string> command;
    emu::Faults faults;
    std::optional<emu::RandomScript> random;
    std::size_t frames;       // the run is ended after this many frames, if it has not ended
    bool text_shows = false;  // homeward's text reaches the panel
};

const std::vector<std::uint8_t> walk_bytes = {87, 10, 6, 4, 4, 4};

using emu::WriteKind;

// Faults made by functions rather than written out in the table: GCC's
// optimiser takes a vector built inside a designated initializer of a
// static table for one that may be read uninitialised.
emu::Faults write_fails(std::size_t nth, long accepted, int error, WriteKind kind)
{
    emu::Faults f;
    f.writes = {{nth, accepted, error, kind}};
    return f;
}

emu::Faults request_fails(int clear_error, int mode_error)
{
    emu::Faults f;
    f.clear_error = clear_error;
    f.mode_error = mode_error;
    return f;
}

constexpr long half = emu::WriteFault::half_of_it;

const LiveCase live_cases[] = {
    {"homeward", {HOMEWARD, "0"}, {}, emu::RandomScript{walk_bytes}, 0, true},
    {"homeward_short_write",
     {HOMEWARD, "0"},
     write_fails(0, half, 0, WriteKind::frame),
     emu::RandomScript{walk_bytes},
     0,
     true},
    {"homeward_failed_write",
     {HOMEWARD, "0"},
     write_fails(0, 0, EIO, WriteKind::frame),
     emu::RandomScript{walk_bytes},
     0,
     true},
    {"homeward_short_text",
     {HOMEWARD, "0"},
     write_fails(0, half, 0, WriteKind::text),
     emu::RandomScript{walk_bytes},
     0,
     true},
    {"homeward_failed_text",
     {HOMEWARD, "0"},
     write_fails(0, 0, EIO, WriteKind::text),
     emu::RandomScript{walk_bytes},
     0,
     false},
    {"homeward_clear", {HOMEWARD, "0"}, request_fails(EIO, 0), emu::RandomScript{walk_bytes}, 0, false},
    {"homeward_mode", {HOMEWARD, "0"}, request_fails(0, EIO), emu::RandomScript{walk_bytes}, 0, false},
    {"homeward_random_error", {HOMEWARD, "0"}, {}, emu::RandomScript{{87, 10, 6}, true}, 0, true},
    {"warpfield_short_write_2", {WARPFIELD}, write_fails(1, 300, 0, WriteKind::frame), std::nullopt, 4},
    {"warpfield_failed_write_3", {WARPFIELD}, write_fails(2, 0, EIO, WriteKind::frame), std::nullopt, 4},
    {"bartime_short_write", {BARTIME}, write_fails(0, half, 0, WriteKind::frame), std::nullopt, 2},
};

class LiveAndRecorded : public testing::TestWithParam<LiveCase> {};

TEST_P(LiveAndRecorded, AreTheSamePanelAfterEveryEvent)
{
    const LiveCase &c = GetParam();
    std::vector<std::pair<emu::Event, emu::PanelState>> seen;
    emu::Options o;
    o.command = c.command;
    o.faults = c.faults;
    o.random = c.random;
    o.fake_time = "+0 x1000";
    o.observer = [&](const emu::Event &e, const emu::PanelState &p) { seen.emplace_back(e, p); };
    emu::Session s(std::move(o));
    s.start();
    if (c.frames && wait_for_writes(s, c.frames))
        s.stop();
    ASSERT_TRUE(s.wait(60s));

    std::string trace;
    for (const auto &[e, p] : seen)
        trace += emu::format_event(e, true) + "\n";
    std::istringstream in(trace);
    const std::vector<emu::Event> read_back = emu::parse_trace(in);
    ASSERT_EQ(read_back.size(), seen.size());
    emu::Replay replay;
    bool text_shown = false;
    for (std::size_t i = 0; i < seen.size(); i++) {
        replay.apply(read_back[i]);
        ASSERT_EQ(replay.state(), seen[i].second) << "after " << emu::format_event(seen[i].first);
        text_shown = text_shown || seen[i].second.text[1] != std::string(20, ' ');
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first.kind, emu::EventKind::exit);
    EXPECT_EQ(text_shown, c.text_shows) << "homeward's text on the panel";
}

INSTANTIATE_TEST_SUITE_P(Faults, LiveAndRecorded, testing::ValuesIn(live_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A run's pictures, and the same made from its trace by --replay, without
// running anything: byte for byte the same files.
struct ReplayCase {
    const char *name;
    std::vector<std::string> options;  // of both the run and the replay
    std::vector<std::string> run;      // of the run only, with the program
};

const ReplayCase replay_cases[] = {
    {"warpfield_at_its_end", {"--scale", "2"}, {"--seconds", "1.2", "--", WARPFIELD}},
    {"bartime_a_moment_into_it",
     {"--png-at", "0.2"},
     {"--time", "2026-12-18 12:34", "--seconds", "0.5", "--", BARTIME}},
    {"the_walk_before_its_end",
     {"--png-at", "-1"},
     {"--random", TEST_DATA "/walk.bin", "--speed", "10", "--", HOMEWARD, "1000"}},
};

class Replayed : public testing::TestWithParam<ReplayCase> {};

TEST_P(Replayed, GivesTheRunsOwnPngAndGif)
{
    const ReplayCase &c = GetParam();
    TempFile trace("run.trace"), png("run.png"), gif("run.gif"), png_again("again.png"), gif_again("again.gif");
    std::vector<std::string> run = {"/usr/bin/env", "TZ=UTC", PANEL_EMU, "--trace", trace.path,
                                    "--png",        png.path, "--gif",   gif.path};
    run.insert(run.end(), c.options.begin(), c.options.end());
    run.insert(run.end(), c.run.begin(), c.run.end());
    auto r = run_command(run);
    ASSERT_TRUE(r.status == 0 || r.status == 124) << r.err;

    std::vector<std::string> replay = {PANEL_EMU,      "--replay", trace.path,    "--png",
                                       png_again.path, "--gif",    gif_again.path};
    replay.insert(replay.end(), c.options.begin(), c.options.end());
    r = run_command(replay);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(file_bytes(png.path).empty());
    EXPECT_EQ(file_bytes(png_again.path), file_bytes(png.path)) << "the PNG";
    ASSERT_FALSE(file_bytes(gif.path).empty());
    EXPECT_EQ(file_bytes(gif_again.path), file_bytes(gif.path)) << "the GIF";
}

INSTANTIATE_TEST_SUITE_P(Runs, Replayed, testing::ValuesIn(replay_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// A replay cut by --seconds ends there; --trace prints what it plays.
TEST(PanelEmuReplay, ACutReplayEndsWhereItIsCutAndATraceShowsWhatItPlays)
{
    TempFile trace("run.trace"), cut("cut.png"), at("at.png");
    auto r = run_command({PANEL_EMU, "--trace", trace.path, "--seconds", "1", "--", WARPFIELD});
    ASSERT_EQ(r.status, 124) << r.err;
    r = run_command({PANEL_EMU, "--replay", trace.path, "--seconds", "0.5", "--png", cut.path, "--trace"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected;
    for (const std::string &line : lines_of(file_bytes(trace.path))) {
        if (emu::parse_event(line).at > std::chrono::milliseconds(500))
            break;
        expected.push_back(line.substr(0, line.find(" frame=")) +
                           (line.find(" frame=") == std::string::npos ? "" : line.substr(line.rfind(" = "))));
    }
    EXPECT_EQ(lines_of(r.out), expected);
    r = run_command({PANEL_EMU, "--replay", trace.path, "--png-at", "0.5", "--png", at.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_bytes(cut.path), file_bytes(at.path));
}

// Pictures drawn by hand as text, a line a row, '#' for a drawn pixel: the
// top row, the left column, nothing.
std::string text_picture(bool (*drawn)(int x, int y))
{
    std::string text;
    for (int y = 0; y < PANEL_HEIGHT; y++) {
        for (int x = 0; x < PANEL_WIDTH; x++)
            text += drawn(x, y) ? '#' : '.';
        text += '\n';
    }
    return text;
}
const std::string top_row = text_picture([](int, int y) { return y == 0; });
const std::string left_column = text_picture([](int x, int) { return x == 0; });
const std::string blank = text_picture([](int, int) { return false; });

// Their frames as a trace writes them, from the frame's layout: a byte a
// column of a page of eight rows, its lowest bit the page's top row.
std::string frame_hex(const char *(*byte)(std::size_t page, std::size_t x))
{
    std::string hex;
    for (std::size_t page = 0; page < 8; page++)
        for (std::size_t x = 0; x < PANEL_WIDTH; x++)
            hex += byte(page, x);
    return hex;
}
const std::string top_row_hex = frame_hex([](std::size_t page, std::size_t) { return page == 0 ? "01" : "00"; });
const std::string left_column_hex = frame_hex([](std::size_t, std::size_t x) { return x == 0 ? "ff" : "00"; });

// Four frame writes, the third refused (the panel keeps the second).
const std::string four_frames =
    "0.000001 open /dev/vesk/lcd0 O_RDWR\n"
    "0.000002 ioctl LCD_REQ_MODE LCD_MODE_BIN = 0\n"
    "0.100000 write 960 pixels=120 frame=" +
    top_row_hex +
    " = 960\n"
    "0.200000 write 960 pixels=64 frame=" +
    left_column_hex +
    " = 960\n"
    "0.250000 write 960 pixels=0 frame=" +
    std::string(1920, '0') +
    " = -1 EIO\n"
    "0.300000 write 960 pixels=0 frame=" +
    std::string(1920, '0') + " = 960\n0.400000 exit 0\n";

// --frame N takes the pictures right after the N-th frame write, counted
// from the first or, negative, back from the last; --text writes them as
// text.
TEST(PanelEmuFrame, TakesThePicturesAfterTheFrameWriteItNames)
{
    TempFile trace("four.trace"), text("frame.txt");
    std::ofstream(trace.path, std::ios::binary) << four_frames;
    const struct {
        std::vector<std::string> moment;
        const std::string &shown;
    } cases[] = {
        {{"--frame", "1"}, top_row},  {{"--frame", "2"}, left_column}, {{"--frame", "3"}, left_column},
        {{"--frame", "4"}, blank},    {{"--frame", "-1"}, blank},      {{"--frame", "-3"}, left_column},
        {{"--frame", "-4"}, top_row}, {{"--png-at", "0.15"}, top_row}, {{}, blank},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {PANEL_EMU, "--replay", trace.path, "--text", text.path};
        args.insert(args.end(), c.moment.begin(), c.moment.end());
        const CommandResult r = run_command(args);
        const std::string said = c.moment.empty() ? "the end" : c.moment[0] + " " + c.moment[1];
        EXPECT_EQ(r.status, 0) << said << ": " << r.err;
        EXPECT_EQ(slurp(text.path), c.shown) << said;
    }
    // The PNG of the same moment shows the same.
    TempFile png("frame.png");
    ASSERT_EQ(run_command({PANEL_EMU, "--replay", trace.path, "--png", png.path, "--frame", "2"}).status, 0);
    const FrameBytes shown = panel_of(decode_png(png.path), 4);
    EXPECT_EQ(picture(shown.data()), left_column);
}

// A frame that never came has no picture: none is written (what was there
// stays), the line says how many came, and the run fails.
TEST(PanelEmuFrame, AFrameThatNeverCameWritesNoPicture)
{
    TempFile trace("four.trace"), text("frame.txt"), png("frame.png");
    std::ofstream(trace.path, std::ios::binary) << four_frames;
    for (const char *n : {"5", "-5"}) {
        std::ofstream(text.path) << "kept";
        const CommandResult r =
            run_command({PANEL_EMU, "--replay", trace.path, "--text", text.path, "--png", png.path, "--frame", n});
        EXPECT_EQ(r.status, 125) << n;
        EXPECT_EQ(r.err, std::string("panel-emu: --frame ") + n +
                             " never came: the run made 4 frame writes in 0.4 s, and --png and --text are not "
                             "written\n");
        EXPECT_EQ(slurp(text.path), "kept") << n;
        EXPECT_FALSE(std::ifstream(png.path)) << n;
    }
}

// A moment past the run, or before it, is said, with the run's length; the
// picture is the panel at that end.
TEST(PanelEmuFrame, AMomentPastTheRunIsSaid)
{
    TempFile trace("four.trace"), text("end.txt");
    std::ofstream(trace.path, std::ios::binary) << four_frames;
    const struct {
        const char *at;
        const std::string &shown;
        std::string says;
    } cases[] = {
        {"9", blank,
         "panel-emu: --png-at 9 is past the end of the run, which lasted 0.4 s: the picture is the "
         "panel at its end\n"},
        {"-9", blank,
         "panel-emu: --png-at -9 is before the start of the run, which lasted 0.4 s: the picture is "
         "the panel at its start\n"},
        {"0.4", blank, ""},
        {"-0.25", top_row, ""},
    };
    for (const auto &c : cases) {
        const CommandResult r =
            run_command({PANEL_EMU, "--replay", trace.path, "--text", text.path, "--png-at", c.at});
        EXPECT_EQ(r.status, 0) << c.at;
        EXPECT_EQ(r.err, c.says) << c.at;
        EXPECT_EQ(slurp(text.path), c.shown) << c.at;
    }
}

// A program's run ends once the frame that --frame names has come, when
// nothing else wants the rest of it: warpfield's second frame, from its
// golden record, and status 0.
TEST(PanelEmuFrame, ARunEndsAtItsFrameWhenNothingElseNeedsMore)
{
    TempFile text("second.txt");
    const CommandResult r = run_command({PANEL_EMU, "--text", text.path, "--frame", "2", "--", WARPFIELD}, 20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<Point> &second = warpfield_record().frames.at(1);
    std::string expected = blank;
    for (const Point &p : second)
        expected[static_cast<std::size_t>(p.y * (PANEL_WIDTH + 1) + p.x)] = '#';
    EXPECT_EQ(slurp(text.path), expected);
}

// A trace that cannot be read is reported with its line and the reason,
// status 125, and nothing is written.
struct BadTrace {
    const char *name;
    std::string text;
    std::string says;  // after "panel-emu: FILE: "
};

const BadTrace bad_traces[] = {
    {"no_time", "open /dev/vesk/lcd0\n", "line 1: not a time stamp"},
    {"a_time_past_the_clock", "0.000001 open /dev/vesk/lcd0\n9999999999.000000 ioctl LCD_REQ_CLEAR = 0\n",
     "line 2: a time past 9223372035 s"},
    {"after_blank_lines", "\n\n0.000001 open /dev/vesk/lcd1\n", "line 3: not an emulated node"},
    {"a_request_without_its_result", "0.000001 ioctl LCD_REQ_CLEAR\n", "line 1: a request without its result"},
    {"a_byte_with_a_sign", "0.000001 read /dev/urandom 1 -1 = 1\n", "line 1: not a number of its range"},
    {"a_frame_of_the_wrong_pixels", "0.000001 write 960 pixels=1 frame=" + std::string(1920, '0') + " = 960\n",
     "line 1: a frame that does not match its write"},
    {"a_read_of_more_than_asked", "0.000001 read /dev/urandom 1 01 02 = 2\n",
     "line 1: an answer of more bytes than were asked for"},
    {"an_unknown_signal", "0.000001 exit SIGNOTHING\n", "line 1: not a signal"},
    {"two_traces_joined",
     "0.000001 open /dev/vesk/lcd0\n0.500000 ioctl LCD_REQ_CLEAR = 0\n0.000002 open /dev/vesk/lcd0\n",
     "line 3: its time, 0.000002, is before line 2's, 0.500000"},
    {"no_line_end_in_megabytes", std::string(3 << 20, '0'), "line 1: longer than 1048576 bytes"},
    {"a_line_after_the_exit", "0.000001 exit 0\n0.000002 release /dev/vesk/lcd0\n",
     "line 2: after the exit on line 1"},
    {"a_mode_that_is_none_taken", "0.000001 ioctl LCD_REQ_MODE 7 = 0\n",
     "line 1: a mode request taken without a mode that is one"},
};

class UnreadableTrace : public testing::TestWithParam<BadTrace> {};

TEST_P(UnreadableTrace, IsReportedWithItsLine)
{
    TempFile trace("bad.trace"), png("never.png");
    std::ofstream(trace.path, std::ios::binary) << GetParam().text;
    auto r = run_command({PANEL_EMU, "--replay", trace.path, "--png", png.path});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err.rfind("panel-emu: " + trace.path + ": " + GetParam().says, 0), 0u) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(std::ifstream(png.path)) << "a picture of a trace that could not be read";
}

INSTANTIATE_TEST_SUITE_P(Traces, UnreadableTrace, testing::ValuesIn(bad_traces),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// In the live view a replay keeps its own pace, or the pace --speed sets:
// it lasts at least as long as the trace (at that speed).
TEST(PanelEmuReplay, TheLiveViewPlaysATraceAtItsOwnPace)
{
    TempFile trace("run.trace");
    auto r = run_command({PANEL_EMU, "--trace", trace.path, "--seconds", "1.2", "--", WARPFIELD});
    ASSERT_EQ(r.status, 124) << r.err;
    std::ifstream in(trace.path);
    const auto length = emu::end_of(emu::parse_trace(in));
    for (const double speed : {1.0, 3.0}) {
        const std::string command =
            std::string(PANEL_EMU) + " --replay " + trace.path + " --speed " + std::to_string(speed);
        const auto started = std::chrono::steady_clock::now();
        r = run_command({"/usr/bin/script", "-qec", command, "/dev/null"}, 20);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_GE(took, length / speed) << "at speed " << speed;
        EXPECT_NE(r.out.find("\x1b[?1049h"), std::string::npos) << "the live view was shown";
    }
}

// Shown live, a replay cut by --seconds lasts until then, as a run does,
// and not until the trace's next line, which may be hours later.
TEST(PanelEmuReplay, ALiveReplayCutByTheSecondsLastsThatLong)
{
    TempFile trace("long.trace");
    std::ofstream(trace.path) << "0.000100 open /dev/vesk/lcd0\n0.000200 ioctl LCD_REQ_CLEAR = 0\n"
                                 "3600.000000 release /dev/vesk/lcd0\n3600.000001 exit SIGTERM\n";
    const std::string command = std::string(PANEL_EMU) + " --replay " + trace.path + " --seconds 1.5";
    const auto started = std::chrono::steady_clock::now();
    const CommandResult r = run_command({"/usr/bin/script", "-qec", command, "/dev/null"}, 30);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
}

}  // namespace
