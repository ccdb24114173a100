// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "picture.h"
#include "programs.h"
#include "run.h"
#include "trace.h"
#include "warpfield_record.h"

#include <cerrno>

namespace {

// Runs warpfield on the emulated panel and checks what it sends: the start-up sequence, how it
// carries on after bad writes, and its frames against a golden record. The tests start a session,
// wait for a number of writes and then read the recorded events. Except in the start-up test, the
// session is stopped before the events are read. The frame tests share one comparison, so runs
// with and without arguments are held to the same record.
emu::Options warpfield(std::vector<std::string> args = {})
{
    emu::Options o;
    o.command = {WARPFIELD};
    o.command.insert(o.command.end(), args.begin(), args.end());
    return o;
}

// The frames of a run of warpfield, until it has written n of them.
std::vector<std::vector<std::uint8_t>> frames_of(emu::Options options, std::size_t n)
{
    emu::Session s(std::move(options));
    s.start();
    // EXPECT, as googletest's fatal assertions can't be used in a function that returns a value;
    // on a timeout fewer than n frames may come back.
    EXPECT_TRUE(wait_for_writes(s, n));
    s.stop();
    std::vector<std::vector<std::uint8_t>> frames;
    // The program can write more frames between the wait and the stop, so only the first n are
    // kept.
    for (const emu::Event &w : writes(s.events()))
        if (frames.size() < n)
            frames.push_back(w.data);
    return frames;
}

TEST(Warpfield, StartsWithClearThenGraphicsModeAndNoWriteBeforeTheFirstFrame)
{
    emu::Session s(warpfield());
    s.start();
    ASSERT_TRUE(wait_for_writes(s, 1));
    auto events = s.events();
    // Four at the least: the open, the clear, the mode and the first write. The open is not a
    // request, so the same run gives three in r.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].kind, emu::EventKind::open);
    auto r = requests(events);
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0].kind, emu::EventKind::ioctl);
    EXPECT_EQ(r[0].request, LCD_REQ_CLEAR);
    EXPECT_EQ(r[1].kind, emu::EventKind::ioctl);
    EXPECT_EQ(r[1].request, LCD_REQ_MODE);
    EXPECT_EQ(r[1].mode, LCD_MODE_BIN);
    EXPECT_EQ(r[2].kind, emu::EventKind::write);
    EXPECT_EQ(r[2].length, PANEL_FRAME_BYTES);
    EXPECT_EQ(s.panel().mode, emu::Mode::graphics);
    EXPECT_TRUE(s.running()) << "warpfield runs until it is killed";
    EXPECT_EQ(s.program_stderr(), "");
}

TEST(Warpfield, AShortOrFailedFrameWriteGoesUnreportedAndTheNextFrameIsWhole)
{
    emu::Options o = warpfield();
    // Writes count from 0: the first is cut to 100 bytes, the second fails with EIO, and the third
    // is left alone to show the recovery.
    o.faults.writes = {{0, 100, 0}, {1, 0, EIO}};
    emu::Session s(std::move(o));
    s.start();
    ASSERT_TRUE(wait_for_writes(s, 3));
    s.stop();
    auto w = writes(s.events());
    EXPECT_EQ(w[0].reply.result, 100);
    EXPECT_EQ(w[1].reply.result, -1);
    // The length is what the program asked to write, not what was taken, so it is a whole frame
    // even for the write that returned 100.
    for (std::size_t i = 0; i < 3; i++)
        EXPECT_EQ(w[i].length, PANEL_FRAME_BYTES) << "write " << i << " was not a whole frame";
    EXPECT_EQ(w[2].reply.result, PANEL_FRAME_BYTES);
    EXPECT_NE(w[1].data, w[2].data) << "the failed frame is not sent again";
    EXPECT_EQ(s.program_stderr(), "");
}

// The frames are those of the golden record, worked out from the star
// field's rules after the C library's random() in its default state, as
// on the box: the same in every run, whatever the arguments.
void expect_recorded(const std::vector<std::vector<std::uint8_t>> &frames)
{
    const WarpfieldRecord &record = warpfield_record();
    // Guards the indexing below; a fatal failure here leaves only this helper, and the calling
    // test goes on.
    ASSERT_GE(frames.size(), record.frames.size());
    for (std::size_t n = 0; n < record.frames.size(); n++)
        EXPECT_EQ(set_pixels(frames[n].data()), record.frames[n]) << "frame " << n << "\n"
                                                                  << picture(frames[n].data());
}

TEST(Warpfield, FramesAreTheRecordedOnesAtLeast80MsApart)
{
    const std::size_t n = warpfield_record().frames.size();
    emu::Session s(warpfield());
    s.start();
    ASSERT_TRUE(wait_for_writes(s, n));
    s.stop();
    auto w = writes(s.events());
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 0; i < n; i++)
        frames.push_back(w[i].data);
    expect_recorded(frames);
    // Starts at 1 because n frames have n - 1 gaps. Only the lower bound is checked, so a slow
    // machine does not fail the test.
    for (std::size_t i = 1; i < n; i++)
        EXPECT_GE(w[i].at - w[i - 1].at, 80ms) << "frame " << i;
}

TEST(Warpfield, ArgumentsChangeNothing)
{
    expect_recorded(frames_of(warpfield({"-x", "--help", "17"}), warpfield_record().frames.size()));
}

}  // namespace
