// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu's pictures of real runs, read back with libpng and giflib, and
// its trace file read back with the emulator's parser.
#include "bars.h"
#include "clock.h"
#include "command.h"
#include "decode.h"
#include "images.h"
#include "run.h"
#include "temp_file.h"
#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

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

FrameBytes clock_frame(int h, int m)
{
    screen_t s;
    std::memset(s, 0xFF, sizeof s);
    clear_clock(s);
    myclock(h, m, s);
    FrameBytes f;
    std::memcpy(f.data(), s, sizeof s);
    return f;
}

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

}  // namespace
