// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A box target's programs on the emulated panel, under qemu-user, against
// this build's: the same picture, the same frames, the same requests. The
// box build is the one PANEL_TEST_PROGRAMS names (build/TRIPLET); CMake
// registers a run for each build that PANEL_TEST_BOX_BUILDS lists.
#include "command.h"
#include "programs.h"
#include "run.h"
#include "temp_file.h"
#include "trace.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The box build's program, and this build's.
struct Pair {
    std::string box, host;
};

Pair programs(const char *name, const char *host)
{
    const char *build = std::getenv("PANEL_TEST_PROGRAMS");
    EXPECT_TRUE(build && *build) << "PANEL_TEST_PROGRAMS names no box build";
    return {test_program(name, host), host};
}

std::string read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The record of a run without its times, as trace lines: the opens, the
// requests, the sleeps, the closes and the end.
std::vector<std::string> record_lines(const std::vector<emu::Event> &events)
{
    std::vector<std::string> lines;
    for (const emu::Event &e : events) {
        const std::string line = emu::format_event(e, true);
        lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
}

TEST(BoxProgram, BartimeAt1234GivesTheHostsPicture)
{
    const Pair bartime = programs("bartime", BARTIME_BUILT);
    std::vector<std::string> pictures;
    for (const std::string &program : {bartime.box, bartime.host}) {
        TempFile png("bartime.png");
        auto r = run_command({"/usr/bin/env", "TZ=UTC", PANEL_EMU, "--time", "2026-12-18 12:34", "--seconds", "1",
                              "--png", png.path, "--", program});
        EXPECT_EQ(r.status, 124) << program << ": " << r.err;
        pictures.push_back(read_bytes(png.path));
    }
    ASSERT_FALSE(pictures[1].empty());
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the box's bartime draws another picture";
}

TEST(BoxProgram, WarpfieldsFirstFramesAreTheHosts)
{
    const Pair warpfield = programs("warpfield", WARPFIELD_BUILT);
    std::vector<std::vector<std::string>> runs;
    for (const std::string &program : {warpfield.box, warpfield.host}) {
        emu::Options o;
        o.command = {program};
        emu::Session s(std::move(o));
        s.start();
        EXPECT_TRUE(wait_for_writes(s, 13)) << program;
        s.stop();
        auto lines = record_lines(s.events());
        // The open and the start-up, then twelve frames, each with its sleep.
        lines.resize(std::min<std::size_t>(lines.size(), 3 + 2 * 12));
        runs.push_back(lines);
    }
    EXPECT_EQ(runs[0].size(), 27u);
    EXPECT_EQ(runs[0], runs[1]) << "the same random() gives the same stars";
}

TEST(BoxProgram, HomewardsWalkIsTheHostsRequestForRequest)
{
    const Pair homeward = programs("homeward", HOMEWARD_BUILT);
    const std::string walk = read_bytes(std::string(TEST_DATA) + "/walk.bin");
    std::vector<std::vector<std::string>> runs;
    for (const std::string &program : {homeward.box, homeward.host}) {
        emu::Options o;
        o.command = {program, "0"};
        o.random = emu::RandomScript{{walk.begin(), walk.end()}};
        o.fake_time = "+0 x1000";
        emu::Session s(std::move(o));
        s.start();
        const auto status = s.wait(120s);
        ASSERT_TRUE(status) << program;
        EXPECT_EQ(status->code, 0) << program << ": " << s.program_stderr();
        runs.push_back(record_lines(s.events()));
    }
    EXPECT_GT(runs[1].size(), 100u);
    EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
