// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu as people run it: its options, its trace and its exit status.
#include "command.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// The part of a trace line after its time stamp.
std::string what(const std::string &line) { return line.substr(line.find(' ') + 1); }

TEST(PanelEmu, TracesEachRequestAndEndsTheProgramAfterSeconds)
{
    auto r = run_command({PANEL_EMU, "--trace", "--seconds", "0.5", "--", WARPFIELD});
    EXPECT_EQ(r.status, 124) << r.err;
    auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 5u) << r.out;
    EXPECT_EQ(what(lines[0]), "open /dev/vesk/lcd0");
    EXPECT_EQ(what(lines[1]), "ioctl LCD_REQ_CLEAR = 0");
    EXPECT_EQ(what(lines[2]), "ioctl LCD_REQ_MODE LCD_MODE_BIN = 0");
    const std::regex frame(R"(\d+\.\d{6} write 960 pixels=\d+ = 960)");
    EXPECT_TRUE(std::regex_match(lines[3], frame)) << lines[3];
    // At a little under 12.5 frames a second, half a second is 4 to 7 frames.
    std::size_t frames = 0;
    for (const std::string &l : lines)
        frames += std::regex_match(l, frame);
    EXPECT_GE(frames, 3u);
    EXPECT_LE(frames, 8u);
    EXPECT_NE(r.err.find("ended after --seconds"), std::string::npos) << r.err;
}

TEST(PanelEmu, ExitStatusAndMessagesAreTheProgramsOwn)
{
    auto r = run_command({PANEL_EMU, "--trace", "--fault", "no-node", "--", WARPFIELD});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "open(/dev/vesk/lcd0): No such file or directory\n");
    ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out;
    EXPECT_EQ(what(r.out), "exit 1\n") << "nothing reached the panel";

    r = run_command({PANEL_EMU, "--trace", "--fault", "mode", "--", WARPFIELD});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "init(LCD_MODE_BIN): Input/output error\n");
    EXPECT_NE(r.out.find("ioctl LCD_REQ_MODE LCD_MODE_BIN = -1 EIO"), std::string::npos) << r.out;
}

TEST(PanelEmu, RefusesBadCommandLines)
{
    for (std::vector<std::string> args : {std::vector<std::string>{PANEL_EMU},
                                          {PANEL_EMU, "--seconds", "x", "--", WARPFIELD},
                                          {PANEL_EMU, "--bogus", "--", WARPFIELD},
                                          {PANEL_EMU, "--fault", "melted", "--", WARPFIELD},
                                          {PANEL_EMU, "--scale", "0", "--png", "x.png", "--", WARPFIELD},
                                          {PANEL_EMU, "--scale", "2.5", "--png", "x.png", "--", WARPFIELD},
                                          {PANEL_EMU, "--png-at", "1", "--", WARPFIELD},
                                          {PANEL_EMU, "--png-at", "soon", "--png", "x.png", "--", WARPFIELD},
                                          {PANEL_EMU, "--gif"}}) {
        auto r = run_command(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_NE(r.err.find("usage: panel-emu"), std::string::npos);
    }
}

TEST(PanelEmu, FilesThatCannotBeWrittenAreReportedBeforeOrAfterTheRun)
{
    for (const char *option : {"--trace", "--png", "--gif", "--font"}) {
        auto r = run_command({PANEL_EMU, option, "/nonexistent/dir/file", "--seconds", "0.2", "--", WARPFIELD});
        EXPECT_EQ(r.status, 125) << option;
        EXPECT_NE(r.err.find("/nonexistent/dir/file"), std::string::npos) << option << ": " << r.err;
    }
}

TEST(PanelEmu, AProgramThatCannotBeStartedIsReported)
{
    auto r = run_command({PANEL_EMU, "--trace", "--", "/nonexistent/program"});
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("/nonexistent/program"), std::string::npos) << r.err;
}

}  // namespace
