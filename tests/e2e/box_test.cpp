// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A box target's programs on the emulated panel, under qemu-user, against
// this build's: the same picture, the same frames, the same requests, the
// same message and status. The box build is the one PANEL_TEST_PROGRAMS
// names (build/TRIPLET, or the folder of a static build's relinks with the
// front end's --wrap form); scripts/cross runs this suite for a target.
#include "clock_day.h"
#include "clock_frame.h"
#include "command.h"
#include "decode.h"
#include "images.h"
#include "machine.h"
#include "picture.h"
#include "programs.h"
#include "run.h"
#include "temp_file.h"
#include "trace.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

const std::string walk_file = std::string(TEST_DATA) + "/walk.bin";

// The box build's program, and this build's.
struct Pair {
    std::string box, host;
};

Pair programs(const std::string &name)
{
    const char *build = std::getenv("PANEL_TEST_PROGRAMS");
    EXPECT_TRUE(build && *build) << "PANEL_TEST_PROGRAMS names no box build";
    if (name == "bartime")
        return {BARTIME, BARTIME_BUILT};
    if (name == "warpfield")
        return {WARPFIELD, WARPFIELD_BUILT};
    return {HOMEWARD, HOMEWARD_BUILT};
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

// What a run of panel-emu's command line gives: its status, what it and the
// program said (the program's path, which differs, as PROGRAM) and the
// record of its trace.
struct CommandRun {
    int status = -1;
    std::string said;
    std::vector<std::string> record;
};

std::string with_program_named(std::string text, const std::string &program)
{
    for (std::size_t at = text.find(program); at != std::string::npos; at = text.find(program, at))
        text.replace(at, program.size(), "PROGRAM");
    return text;
}

CommandRun run_on_panel(const std::string &zone, const std::vector<std::string> &options,
                        const std::string &program, const std::vector<std::string> &arguments = {})
{
    TempFile trace("run.trace");
    std::vector<std::string> argv = {"/usr/bin/env", "TZ=" + zone, PANEL_EMU, "--trace", trace.path};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandResult r = run_command(argv, 120);
    std::ifstream in(trace.path);
    return {r.status, with_program_named(r.err, program), record_lines(emu::parse_trace(in))};
}

std::string joined(const std::vector<std::string> &lines, std::size_t most)
{
    std::string text;
    for (std::size_t n = 0; n < lines.size() && n < most; n++)
        text += lines[n] + "\n";
    return text;
}

// A run that each build's program must go through alike: the status, the
// messages and the record, or as much of the record as does not depend on
// how fast the machine runs it (`compared` lines; 0: all of it).
struct AlikeCase {
    const char *name;
    const char *program;
    std::vector<std::string> options, arguments;
    int status;  // the host's, known beforehand
    std::size_t compared = 0;
};

// homeward's runs: its walk from the file, a step delay of 0 and its pauses
// at a thousandfold.
std::vector<std::string> walk(std::vector<std::string> faults)
{
    std::vector<std::string> options = {"--random", walk_file, "--speed", "1000"};
    for (const std::string &fault : faults)
        options.insert(options.end(), {"--fault", fault});
    return options;
}

// bartime's first pass at 12:34, ended three seconds later, long before
// its second, however slowly qemu-user starts.
std::vector<std::string> one_pass(std::vector<std::string> faults)
{
    std::vector<std::string> options = {"--time", "2026-12-18 12:34", "--seconds", "3"};
    for (const std::string &fault : faults)
        options.insert(options.end(), {"--fault", fault});
    return options;
}

// warpfield's frames at a tenfold clock for two seconds: its start and the
// first eight frames with their sleeps are compared.
std::vector<std::string> frames(std::vector<std::string> faults)
{
    std::vector<std::string> options = {"--speed", "10", "--seconds", "2"};
    for (const std::string &fault : faults)
        options.insert(options.end(), {"--fault", fault});
    return options;
}

const std::size_t first_frames = 3 + 2 * 8;

const AlikeCase alike_cases[] = {
    // The start-up that fails, at each of its steps.
    {"warpfield_no_node", "warpfield", frames({"no-node"}), {}, 1},
    {"warpfield_clear", "warpfield", frames({"clear"}), {}, 1},
    {"warpfield_mode", "warpfield", frames({"mode"}), {}, 1},
    {"bartime_no_node", "bartime", one_pass({"no-node"}), {}, 1},
    {"bartime_clear", "bartime", one_pass({"clear"}), {}, 1},
    {"bartime_mode", "bartime", one_pass({"mode"}), {}, 1},
    {"homeward_no_node", "homeward", walk({"no-node"}), {"0"}, 1},
    {"homeward_no_random", "homeward", {"--speed", "1000", "--fault", "no-random"}, {"0"}, 1},
    {"homeward_clear", "homeward", walk({"clear"}), {"0"}, 1},
    {"homeward_mode", "homeward", walk({"mode"}), {"0"}, 1},
    // Refused writes, which no program reports, and read errors, which
    // end homeward's walk.
    {"bartime_short_write", "bartime", one_pass({"short-write"}), {}, 124},
    {"bartime_failed_write", "bartime", one_pass({"failed-write"}), {}, 124},
    {"warpfield_short_write", "warpfield", frames({"short-write:2"}), {}, 124, first_frames},
    {"warpfield_failed_write", "warpfield", frames({"failed-write:3"}), {}, 124, first_frames},
    {"homeward_short_text", "homeward", walk({"short-text", "random-error:12"}), {"0"}, 1},
    {"homeward_failed_text", "homeward", walk({"failed-text", "random-error:12"}), {"0"}, 1},
    {"homeward_short_write", "homeward", walk({"short-write", "random-error:12"}), {"0"}, 1},
    {"homeward_failed_write", "homeward", walk({"failed-write", "random-error:12"}), {"0"}, 1},
    {"homeward_read_error_at_start", "homeward", walk({"random-error:1"}), {"0"}, 1},
    {"homeward_read_error_in_the_walk", "homeward", walk({"random-error:40"}), {"0"}, 1},
    // A step delay given on the command line, read by the box's strtol.
    {"homeward_step_delay", "homeward", walk({"random-error:20"}), {"250"}, 1},
};

// A failed case is named by its name, not its bytes.
void PrintTo(const AlikeCase &c, std::ostream *out) { *out << c.name; }

class Alike : public testing::TestWithParam<AlikeCase> {};

TEST_P(Alike, TheBoxsProgramGoesThroughTheRunAsTheHostsDoes)
{
    const AlikeCase &c = GetParam();
    const Pair program = programs(c.program);
    const CommandRun box = run_on_panel("UTC", c.options, program.box, c.arguments);
    const CommandRun host = run_on_panel("UTC", c.options, program.host, c.arguments);
    ASSERT_EQ(host.status, c.status) << "the host's run: " << host.said;
    ASSERT_FALSE(host.record.empty()) << "the host's run left no trace: " << host.said;
    EXPECT_EQ(box.status, host.status) << box.said;
    EXPECT_EQ(box.said, host.said);
    if (c.compared == 0) {
        EXPECT_EQ(box.record, host.record);
        return;
    }
    ASSERT_GE(host.record.size(), c.compared) << joined(host.record, c.compared);
    EXPECT_EQ(joined(box.record, c.compared), joined(host.record, c.compared));
}

INSTANTIATE_TEST_SUITE_P(Runs, Alike, testing::ValuesIn(alike_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// Requests that the panel refuses, with error numbers that differ on MIPS
// and at later requests than the command line's faults reach: the run
// ends where the host's does, with the message of the same error.
struct RefusalCase {
    const char *name;
    const char *program;
    emu::Faults faults;
    const char *label;  // of the message that the host's run gives
};

void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.name; }

const RefusalCase refusal_cases[] = {
    {"bartime_clear", "bartime", {.clear_error = ETIMEDOUT}, "clr(): "},
    {"warpfield_mode", "warpfield", {.mode_error = ENOSYS}, "init(LCD_MODE_BIN): "},
    {"homeward_text_mode", "homeward", {.mode_error = EDEADLK, .mode_nth = 0}, "init(LCD_MODE_TEXT): "},
    {"homeward_graphics_mode", "homeward", {.mode_error = EOVERFLOW, .mode_nth = 1}, "init(LCD_MODE_BIN): "},
    {"homeward_second_clear", "homeward", {.clear_error = ENOBUFS, .clear_nth = 1}, "clr(): "},
    {"homeward_text_mode_at_the_end",
     "homeward",
     {.mode_error = EOPNOTSUPP, .mode_nth = 2},
     "init(LCD_MODE_TEXT): "},
    {"homeward_clear_at_the_end", "homeward", {.clear_error = ECONNRESET, .clear_nth = 2}, "clr(): "},
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, EndsTheBoxsProgramAsItEndsTheHosts)
{
    const RefusalCase &c = GetParam();
    const Pair program = programs(c.program);
    const std::string walk = slurp(walk_file);
    struct Ending {
        int status = -1;
        std::string said;
        std::vector<std::string> record;
    };
    std::vector<Ending> runs;
    for (const std::string &path : {program.box, program.host}) {
        emu::Options o;
        o.command = {path};
        if (std::string(c.program) == "homeward") {
            o.command.push_back("0");
            o.random = emu::RandomScript{{walk.begin(), walk.end()}};
            o.fake_time = "+0 x1000";
        }
        o.faults = c.faults;
        emu::Session s(std::move(o));
        s.start();
        const auto status = s.wait(120s);
        ASSERT_TRUE(status) << path << " did not end";
        runs.push_back({status->code, s.program_stderr(), record_lines(s.events())});
    }
    EXPECT_EQ(runs[1].status, 1);
    EXPECT_EQ(runs[1].said.rfind(c.label, 0), 0u) << runs[1].said;
    EXPECT_EQ(runs[0].status, runs[1].status);
    EXPECT_EQ(runs[0].said, runs[1].said);
    EXPECT_EQ(runs[0].record, runs[1].record);
}

INSTANTIATE_TEST_SUITE_P(Requests, Refusal, testing::ValuesIn(refusal_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// bartime's picture at an instant in a zone: the box's PNG is the host's,
// byte for byte, and shows the time of day given.
struct PictureCase {
    const char *name, *zone, *time;
    int h, m;
};

const PictureCase picture_cases[] = {
    {"at_1234", "UTC", "2026-12-18 12:34", 12, 34},
    // Past the last second that a signed 32-bit time_t holds, and past
    // the unsigned one's, in zones of their own.
    {"past_2038_in_berlin", "Europe/Berlin", "2038-01-19 04:15", 4, 15},
    {"past_2106_in_kathmandu", "Asia/Kathmandu", "2106-02-07 12:13", 12, 13},
};

void PrintTo(const PictureCase &c, std::ostream *out) { *out << c.name; }

class Picture : public testing::TestWithParam<PictureCase> {};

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

TEST_P(Picture, OfBartimeIsTheHosts)
{
    const PictureCase &c = GetParam();
    const Pair bartime = programs("bartime");
    std::vector<std::string> pictures;
    for (const std::string &program : {bartime.box, bartime.host}) {
        TempFile png("bartime.png");
        auto r = run_command({"/usr/bin/env", "TZ=" + std::string(c.zone), PANEL_EMU, "--time", c.time,
                              "--seconds", "3", "--png", png.path, "--", program});
        EXPECT_EQ(r.status, 124) << program << ": " << r.err;
        pictures.push_back(slurp(png.path));
        if (program == bartime.host && !pictures.back().empty()) {
            EXPECT_EQ(panel_of(png.path), clock_frame_bytes(c.h, c.m)) << "the host's picture";
        }
    }
    ASSERT_FALSE(pictures[1].empty());
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the box's bartime draws another picture";
}

INSTANTIATE_TEST_SUITE_P(Instants, Picture, testing::ValuesIn(picture_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(BoxProgram, WarpfieldsFirstFramesAreTheHosts)
{
    const Pair warpfield = programs("warpfield");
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
    const Pair homeward = programs("homeward");
    const std::string walk = slurp(walk_file);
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

// A box program's requests reach panel-emu through its preload, which qemu
// keeps to itself otherwise: a preload that the loader cannot take (it says
// so, and the program runs without it) ends the run with a line that says
// why, and status 125.
TEST(BoxProgram, WhosePreloadCannotLoadIsTold)
{
    const Pair warpfield = programs("warpfield");
    const std::optional<emu::ElfIdentity> elf = emu::read_elf(warpfield.box);
    ASSERT_TRUE(elf) << warpfield.box;
    if (elf->interpreter.empty())
        GTEST_SKIP() << "a static relink carries its preload within it";
    const emu::BoxTarget *target = emu::box_target_of(*elf);
    ASSERT_NE(target, nullptr);
    TempFile folder("front-ends");
    std::filesystem::create_directories(std::filesystem::path(folder.path) / target->triplet);
    std::ofstream(std::filesystem::path(folder.path) / target->triplet / "libpanel-emu-preload.so");
    auto r = run_command(
        {"/usr/bin/env", "PANEL_EMU_PRELOAD_DIR=" + folder.path, PANEL_EMU, "--seconds", "5", "--", warpfield.box},
        60);
    std::filesystem::remove_all(folder.path);
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_NE(r.err.find("never reached panel-emu's front end: its preload did not load"), std::string::npos)
        << r.err;
}

// A day of the box's bartime at a thousandfold: 86.4 s in a run of 100 s (a
// slow start under qemu-user on a loaded machine leaves the day whole), a
// pass every 10 ms, and every frame the time at which it read its clock.
TEST(BoxDay, BartimeShowsEveryTimeOfADayRight)
{
    const Pair bartime = programs("bartime");
    TempFile trace("day.trace");
    auto r = run_command({"/usr/bin/env", "TZ=UTC", PANEL_EMU, "--time", "2026-12-18 00:00", "--speed", "1000",
                          "--seconds", "100", "--trace", trace.path, "--", bartime.box},
                         150);
    EXPECT_EQ(r.status, 124) << r.err;
    std::ifstream in(trace.path);
    expect_a_day_shown_right(emu::parse_trace(in), 1000);
}

}  // namespace
