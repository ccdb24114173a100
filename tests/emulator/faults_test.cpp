// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Each kind of injected fault hits the write it names, and whatever it
// does, the panel rebuilt from the record (and from the record written as
// a trace and read back) is the live panel after every request.
#include "driver.h"
#include "driver_arguments.h"
#include "recording.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

namespace {

std::vector<std::uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

// The text lines that show, trimmed, between bars; blank lines at the end
// left out.
std::string text_shown(const emu::PanelState &p)
{
    std::vector<std::string> lines;
    for (const std::string &line : p.text)
        lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); i++)
        out += (i ? "|" : "") + lines[i];
    return out;
}

struct FaultCase {
    const char *name;
    emu::Faults faults;
    std::vector<long> write_results;  // the two texts, then frames A, B and C
    std::string text;                 // what the text shows once both are written
    int pixels_after_pixel;           // drawn once frame A and a toggled pixel came
    int pixels_after_b;               // drawn once frame B came too
};

using WF = emu::WriteFault;
using emu::WriteKind;

// Faults made by functions rather than written out in the table: GCC's
// optimiser takes a vector built inside a designated initializer of a
// static table for one that may be read uninitialised.
emu::Faults none() { return {}; }

emu::Faults writes(std::vector<emu::WriteFault> faults)
{
    emu::Faults f;
    f.writes = std::move(faults);
    return f;
}

emu::Faults clear_fails(emu::Faults f = {})
{
    f.clear_error = EIO;
    return f;
}

emu::Faults mode_fails()
{
    emu::Faults f;
    f.mode_error = EIO;
    return f;
}

const FaultCase cases[] = {
    {"none", none(), {29, 2, 960, 960, 960}, "|Let's see if|drunken Quimbo|ab", 7679, 960},
    {"short_write",
     writes({{0, WF::half_of_it, 0, WriteKind::frame}}),
     {29, 2, 480, 960, 960},
     "|Let's see if|drunken Quimbo|ab",
     1,
     960},
    {"short_write_2",
     writes({{1, WF::half_of_it, 0, WriteKind::frame}}),
     {29, 2, 960, 480, 960},
     "|Let's see if|drunken Quimbo|ab",
     7679,
     7679},
    {"failed_write",
     writes({{0, 0, EIO, WriteKind::frame}}),
     {29, 2, -1, 960, 960},
     "|Let's see if|drunken Quimbo|ab",
     1,
     960},
    {"failed_write_3",
     writes({{2, 0, EIO, WriteKind::frame}}),
     {29, 2, 960, 960, -1},
     "|Let's see if|drunken Quimbo|ab",
     7679,
     960},
    // Half of the first text is "\nLet's see if\n"; the second follows it.
    {"short_text",
     writes({{0, WF::half_of_it, 0, WriteKind::text}}),
     {14, 2, 960, 960, 960},
     "|Let's see if|ab",
     7679,
     960},
    {"failed_text", writes({{0, 0, EIO, WriteKind::text}}), {-1, 2, 960, 960, 960}, "ab", 7679, 960},
    {"failed_text_2",
     writes({{1, 0, EIO, WriteKind::text}}),
     {29, -1, 960, 960, 960},
     "|Let's see if|drunken Quimbo",
     7679,
     960},
    // The first clear fails, so the text grid keeps what an earlier write
    // left; the later clears fail too, and frame A stays under the pixel.
    {"clear", clear_fails(), {29, 2, 960, 960, 960}, "|Let's see if|drunken Quimbo|ab", 7679, 960},
    // Refused graphics mode: the frames are text, and only the pixel
    // request changes the graphics picture.
    {"mode", mode_fails(), {29, 2, 960, 960, 960}, "|Let's see if|drunken Quimbo|ab", 1, 1},
    {"several",
     clear_fails(writes({{0, 0, EIO, WriteKind::text}, {0, 10, 0, WriteKind::frame}})),
     {-1, 2, 10, 960, 960},
     "ab",
     1,
     960},
};

class Faults : public testing::TestWithParam<FaultCase> {};

// The record so far, rebuilt; and the same written as a trace and read back.
emu::PanelState rebuilt(const std::vector<emu::Event> &events, bool through_a_trace)
{
    emu::Replay replay;
    if (!through_a_trace) {
        for (const emu::Event &e : events)
            replay.apply(e);
        return replay.state();
    }
    std::string trace;
    for (const emu::Event &e : events)
        trace += emu::format_event(e, true) + "\n";
    std::istringstream in(trace);
    for (const emu::Event &e : emu::parse_trace(in))
        replay.apply(e);
    return replay.state();
}

TEST_P(Faults, HitWhatTheyNameAndTheRecordRebuildsTheLivePanelAfterEveryRequest)
{
    const FaultCase &c = GetParam();
    emu::Driver d(c.faults);
    std::vector<long> results;
    std::string text;
    int after_pixel = -1, after_b = -1;
    auto check = [&](const char *step) {
        ASSERT_EQ(rebuilt(d.events(), false), d.state()) << "after " << step;
        ASSERT_EQ(rebuilt(d.events(), true), d.state()) << "after " << step << ", through a trace";
    };
    auto write = [&](const std::vector<std::uint8_t> &bytes, const char *step) {
        results.push_back(d.write(bytes).result);
        check(step);
    };
    std::vector<std::uint8_t> a(PANEL_FRAME_BYTES, 0xFF), b(PANEL_FRAME_BYTES, 0x01), c0(PANEL_FRAME_BYTES, 0);

    d.opened();
    d.ioctl(LCD_REQ_MODE, int_arg(LCD_MODE_TEXT));
    check("the text mode");
    d.ioctl(LCD_REQ_CLEAR, no_arg);
    check("the first clear");
    write(bytes_of("\nLet's see if\ndrunken Quimbo\n"), "the first text");
    write(bytes_of("ab"), "the second text");
    text = text_shown(d.state());
    d.ioctl(LCD_REQ_MODE, int_arg(LCD_MODE_BIN));
    check("graphics mode");
    d.ioctl(LCD_REQ_CLEAR, no_arg);
    check("the second clear");
    write(a, "frame A");
    d.ioctl(LCD_REQ_PIXEL, pixel_arg(10, 10, PIXEL_TOGGLE));
    check("the pixel");
    after_pixel = d.state().pixels_set();
    write(b, "frame B");
    after_b = d.state().pixels_set();
    write(c0, "frame C");
    d.ioctl(LCD_REQ_MODE, int_arg(LCD_MODE_TEXT));
    d.ioctl(LCD_REQ_CLEAR, no_arg);
    d.closed();
    d.ended({0, 0});
    check("the end");

    EXPECT_EQ(results, c.write_results);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(after_pixel, c.pixels_after_pixel);
    EXPECT_EQ(after_b, c.pixels_after_b);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Faults, testing::ValuesIn(cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(Driver, ARefusedRequestIsRecordedWithItsArgumentAndChangesNothing)
{
    emu::Faults faults;
    faults.clear_error = EIO;
    faults.mode_error = EBUSY;
    emu::Driver d(faults);
    EXPECT_EQ(d.ioctl(LCD_REQ_CLEAR, no_arg).error, EIO);
    EXPECT_EQ(d.ioctl(LCD_REQ_MODE, int_arg(LCD_MODE_BIN)).error, EBUSY);
    EXPECT_EQ(d.state().mode, emu::Mode::text);
    ASSERT_EQ(d.events().size(), 2u);
    EXPECT_EQ(d.events()[1].mode, LCD_MODE_BIN);
    EXPECT_EQ(d.events()[1].reply.result, -1);
}

TEST(Driver, AWriteOfAnotherLengthInGraphicsModeIsNoFrameWrite)
{
    // The fault names the first frame write: the refused 959 bytes before
    // it are not one.
    emu::Driver d({.writes = {{0, 0, EIO, emu::WriteKind::frame}}});
    d.ioctl(LCD_REQ_MODE, int_arg(LCD_MODE_BIN));
    EXPECT_EQ(d.write(std::vector<std::uint8_t>(959, 0xFF)).error, EINVAL);
    EXPECT_EQ(d.write(std::vector<std::uint8_t>(960, 0xFF)).error, EIO);
    EXPECT_EQ(d.write(std::vector<std::uint8_t>(960, 0xFF)).result, 960);
    EXPECT_EQ(d.state().pixels_set(), 120 * 64);
}

// What the record says of the program's descriptors: each close it made,
// each release that the end of a process made, its exit; and what comes
// after it.
TEST(Driver, ClosesAndTheEndAreRecorded)
{
    emu::Driver d;
    d.opened(emu::Node::panel);
    d.opened(emu::Node::random);
    d.closed(emu::Node::random);
    d.released(emu::Node::panel);
    d.ended({-1, SIGTERM});
    d.write(bytes_of("late"));
    std::vector<std::string> record;
    for (const emu::Event &e : d.events()) {
        const std::string line = emu::format_event(e);
        record.push_back(line.substr(line.find(' ') + 1));
    }
    EXPECT_EQ(record, (std::vector<std::string>{"open /dev/vesk/lcd0", "open /dev/urandom", "close /dev/urandom",
                                                "release /dev/vesk/lcd0", "exit SIGTERM", "write 4 \"late\" = 4"}))
        << "what the program left running may still write";
}

}  // namespace
