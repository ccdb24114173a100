// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// homeward on the emulated panel, its random bytes scripted. Most runs
// speed the program's clock up a thousandfold through libfaketime, so that
// its 5 s and 3 s pauses pass in milliseconds; the real-time run checks the
// pauses themselves.
#include "command.h"
#include "picture.h"
#include "programs.h"
#include "run.h"
#include "temp_file.h"
#include "trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace {

const std::string start_text = "\nLet's see if\ndrunken Quimbo\ncan find his\nway home...\n\n\n";

// The bed as it must land on the panel: columns 88 to 118, rows 0 to 21.
const char *const bed_picture[] = {
    "..............................X", ".............................XX", ".............................XX",
    "X............................XX", "XX....................XXXXXXXXX", "XX...................XXXXXXXXXX",
    "XXXXXXXXXXXXXXXXXXXX.XXXXXXXXXX", "XXX.X.X.X.X.X.X.X.XX.XXXXXXXXXX", "XX.X.X.X.X.X.X.X.X.XX........XX",
    "XXX.X.X.X.X.X.X.X.XX.........XX", "XX.X.X.X.X.X.X.X.X.X.........XX", "XXX.X.X.X.X.X.X.X.XX.........XX",
    "XX.X.X.X.X.X.X.X.X.X.........XX", "XXXXXXXXXXXXXXXXXXXX.........XX", "XX...........................XX",
    "XX...........................XX", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
    "XX...........................XX", "XX...........................XX", "XXX.........................XXX",
    "XXX.........................XXX",
};

struct Walk {
    std::optional<emu::ExitStatus> status;
    std::vector<emu::Event> events;
    std::string err;
    std::optional<std::string> failure;  // why the run could not be what it was meant to be
    // The nodes whose descriptors the program left open when it exited,
    // one a line: what the end of its process released, rather than a
    // close of its own.
    std::string left_open() const
    {
        std::string out;
        for (const emu::Event &e : events)
            if (e.kind == emu::EventKind::release)
                out += std::string(emu::node_path(e.node)) + "\n";
        return out;
    }

    std::vector<emu::Event> of_kind(emu::EventKind kind) const
    {
        std::vector<emu::Event> out;
        for (const emu::Event &e : events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    std::vector<lcd_pixel> pixels() const
    {
        std::vector<lcd_pixel> out;
        for (const emu::Event &e : events)
            if (e.kind == emu::EventKind::ioctl && e.request == LCD_REQ_PIXEL)
                out.push_back(*e.pixel);
        return out;
    }
    // What reached the panel, one entry a request: "mode 0", "clear",
    // "write 56", "pixel" ...
    std::string sent() const
    {
        std::string out;
        for (const emu::Event &e : requests(events)) {
            std::string entry;
            if (e.kind == emu::EventKind::write)
                entry = "write " + std::to_string(e.length);
            else if (e.kind != emu::EventKind::ioctl)
                continue;
            else if (e.request == LCD_REQ_MODE)
                entry = "mode " + (e.mode ? std::to_string(*e.mode) : "?");
            else if (e.request == LCD_REQ_CLEAR)
                entry = "clear";
            else if (e.request == LCD_REQ_PIXEL)
                entry = "pixel";
            else
                entry = "request " + std::to_string(e.request);
            out += (out.empty() ? "" : ", ") + entry;
        }
        return out;
    }
    // Bytes the program was given by the random source.
    std::size_t bytes_read() const
    {
        std::size_t n = 0;
        for (const emu::Event &e : of_kind(emu::EventKind::random_read))
            n += e.data.size();
        return n;
    }
};

struct WalkSetup {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> args = {"0"};
    bool fail_at_end = false;
    bool real_time = false;
    emu::Faults faults = {};
};

Walk walk(WalkSetup setup)
{
    emu::Options o;
    o.command = {HOMEWARD};
    o.command.insert(o.command.end(), setup.args.begin(), setup.args.end());
    o.random = emu::RandomScript{setup.bytes, setup.fail_at_end};
    o.faults = setup.faults;
    if (!setup.real_time)
        o.fake_time = "+0 x1000";
    emu::Session s(std::move(o));
    s.start();
    Walk w;
    w.status = s.wait(120s);
    w.events = s.events();
    w.err = s.program_stderr();
    w.failure = s.failure();
    return w;
}

std::string message(const char *label, int error)
{
    return std::string(label) + ": " + std::strerror(error) + "\n";
}

// The bytes that start the walker at (x, y), followed by steps.
std::vector<std::uint8_t> from(int x, int y, std::vector<std::uint8_t> steps)
{
    steps.insert(steps.begin(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)});
    return steps;
}

enum : std::uint8_t { up_left, up, up_right, left, right, down_left, down, down_right };

std::string positions(const std::vector<lcd_pixel> &pixels)
{
    std::ostringstream s;
    for (const lcd_pixel &p : pixels)
        s << "(" << int(p.x) << "," << int(p.y) << ")";
    return s.str();
}

bool ends_in_text_mode(const Walk &w)
{
    auto r = requests(w.events);
    if (r.size() < 2)
        return false;
    const emu::Event &mode = r[r.size() - 2], &clear = r.back();
    return mode.request == LCD_REQ_MODE && mode.mode == LCD_MODE_TEXT && clear.request == LCD_REQ_CLEAR;
}

TEST(Homeward, StartsWithTheTextThenTheBedAndEndsInTextMode)
{
    Walk w = walk({from(87, 10, {right, right})});
    auto r = requests(w.events);
    ASSERT_GE(r.size(), 6u);
    EXPECT_EQ(r[0].request, LCD_REQ_MODE);
    EXPECT_EQ(r[0].mode, LCD_MODE_TEXT);
    EXPECT_EQ(r[1].request, LCD_REQ_CLEAR);
    EXPECT_EQ(r[2].kind, emu::EventKind::write);
    EXPECT_EQ(std::string(r[2].data.begin(), r[2].data.end()), start_text);
    EXPECT_EQ(r[3].request, LCD_REQ_MODE);
    EXPECT_EQ(r[3].mode, LCD_MODE_BIN);
    EXPECT_EQ(r[4].request, LCD_REQ_CLEAR);
    ASSERT_EQ(r[5].kind, emu::EventKind::write);
    ASSERT_EQ(r[5].length, PANEL_FRAME_BYTES);

    const std::uint8_t *frame = r[5].data.data();
    EXPECT_EQ(pixels_set(frame), 263);
    std::string expected;
    for (const char *row : bed_picture)
        expected += std::string(row) + "\n";
    std::replace(expected.begin(), expected.end(), 'X', '#');
    EXPECT_EQ(picture(frame, 88, 0, 118, 21), expected);
    EXPECT_EQ(pixels_set(frame), 263) << "nothing outside the bed";

    ASSERT_TRUE(w.status);
    EXPECT_EQ(w.status->code, 0);
    EXPECT_TRUE(ends_in_text_mode(w));
    EXPECT_EQ(w.err, "");
}

TEST(Homeward, RealTimePausesAndTheDefaultStepDelay)
{
    Walk w = walk({from(50, 40, std::vector<std::uint8_t>(20, right)), {}, false, true});
    auto r = requests(w.events);
    ASSERT_TRUE(w.status);
    EXPECT_EQ(w.status->code, 0);
    ASSERT_GE(r.size(), 5u);
    EXPECT_GE(r[3].at - r[2].at, 5s) << "the text stays for five seconds";
    auto steps = std::vector<emu::Event>();
    for (const emu::Event &e : r)
        if (e.request == LCD_REQ_PIXEL)
            steps.push_back(e);
    ASSERT_EQ(steps.size(), 20u);
    for (std::size_t i = 1; i < steps.size(); i++)
        EXPECT_GE(steps[i].at - steps[i - 1].at, 1ms) << "step " << i;
    EXPECT_GE(r[r.size() - 2].at - steps.back().at, 3s) << "the walk's end stays for three seconds";
    EXPECT_TRUE(ends_in_text_mode(w));
}

struct WalkCase {
    const char *name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::pair<int, int>> pixels;  // the pixel requests, in order
    std::size_t bytes_read;
};

class WalkCases : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkCases, StepsAndEnds)
{
    const WalkCase &c = GetParam();
    Walk w = walk({c.bytes});
    std::vector<lcd_pixel> expected;
    for (auto [x, y] : c.pixels)
        expected.push_back({static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 2});
    EXPECT_EQ(positions(w.pixels()), positions(expected));
    for (const lcd_pixel &p : w.pixels())
        EXPECT_EQ(p.v, 2);
    EXPECT_EQ(w.bytes_read(), c.bytes_read);
    ASSERT_TRUE(w.status);
    EXPECT_EQ(w.status->code, 0);
    EXPECT_TRUE(ends_in_text_mode(w));
    EXPECT_EQ(w.left_open(), "");
}

const std::vector<std::uint8_t> plenty(10, down);

INSTANTIATE_TEST_SUITE_P(
    Walks, WalkCases,
    testing::Values(
        // Start columns are the byte mod 119, start rows the byte mod 63.
        WalkCase{"start_bytes_wrap", {238, 252, right, 8 * 3 + right}, {{1, 0}, {2, 0}}, 4},
        WalkCase{"start_at_home", from(100, 10, plenty), {}, 3},
        WalkCase{"start_at_home_corner", from(88, 22, plenty), {}, 3},
        WalkCase{"column_87_is_not_home", from(87, 10, {down, right, down}), {{87, 11}, {88, 11}}, 5},
        WalkCase{"row_23_is_not_home", from(100, 23, {left, up, down}), {{99, 23}, {99, 22}}, 5},
        WalkCase{"column_119_row_22_is_home", from(118, 23, {right, up, down}), {{119, 23}, {119, 22}}, 5},
        WalkCase{"top_left_corner_blocks_up_and_left",
                 from(0, 0, {up_left, up, up_right, left, down_left}),
                 {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
                 7},
        WalkCase{"up_right_at_row_0_moves_not_right", from(10, 0, {up_right, right}), {{10, 0}, {11, 0}}, 4},
        WalkCase{"bottom_left_corner",
                 from(0, 62, {down, down, down_left, down_right, left}),
                 {{0, 63}, {0, 63}, {0, 63}, {0, 63}, {0, 63}},
                 7},
        WalkCase{"down_right_at_column_119_moves_not_down",
                 from(118, 40, {right, down_right, right, up_right, down}),
                 {{119, 40}, {119, 40}, {119, 40}, {119, 40}, {119, 41}},
                 7},
        WalkCase{"bottom_right_corner",
                 from(118, 62, {down_right, down_right, down, right, left}),
                 {{119, 63}, {119, 63}, {119, 63}, {119, 63}, {118, 63}},
                 7},
        WalkCase{"only_the_low_three_bits_choose",
                 from(50, 30, {0xF8 | right, 0x08 | down, 0xA0 | up_left}),
                 {{51, 30}, {51, 31}, {50, 30}},
                 5},
        WalkCase{"end_of_data_at_the_first_read", {5, 5}, {}, 2}, WalkCase{"no_data_at_all", {}, {}, 0}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(Homeward, TheStepIntoTheHomeRegionIsShownThenOneMoreByteEndsTheWalk)
{
    Walk w = walk({from(87, 10, {right, right, right, right})});
    EXPECT_EQ(positions(w.pixels()), "(88,10)");
    EXPECT_EQ(w.bytes_read(), 4u);
    auto reads = w.of_kind(emu::EventKind::random_read);
    ASSERT_EQ(reads.size(), 4u) << "no read after the one that ends the walk";
    EXPECT_TRUE(ends_in_text_mode(w));
}

// A read error on the random source, at whatever read it comes, ends the
// walk as the end of the data does, is reported once the panel is handed
// back, and makes the status 1; one that is never met changes nothing.
struct ReadErrorCase {
    const char *name;
    std::vector<std::uint8_t> bytes;  // given before every further read fails
    std::string pixels;               // the pixel requests' positions
    std::size_t reads;                // every read, the failed one included
    int status;
    std::string message;
};

class ReadErrors : public testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadErrors, EndTheWalkAndAreReportedAfterTheShutDown)
{
    const ReadErrorCase &c = GetParam();
    Walk w = walk({c.bytes, {"0"}, true});
    ASSERT_TRUE(w.status);
    EXPECT_EQ(w.status->code, c.status);
    EXPECT_EQ(w.err, c.message);
    EXPECT_EQ(positions(w.pixels()), c.pixels);
    const auto reads = w.of_kind(emu::EventKind::random_read);
    ASSERT_EQ(reads.size(), c.reads) << "no read after the one that ends the walk";
    ASSERT_TRUE(ends_in_text_mode(w)) << w.sent();
    // Three seconds of the program's clock, which runs a thousandfold.
    auto r = requests(w.events);
    EXPECT_GE(r[r.size() - 2].at - reads.back().at, 3ms) << "the pause before the panel is handed back";
    EXPECT_EQ(w.left_open(), "");
}

const std::string read_error = message("read(/dev/urandom)", EIO);

INSTANTIATE_TEST_SUITE_P(Reads, ReadErrors,
                         testing::Values(ReadErrorCase{"at_the_first_start_read", {}, "", 1, 1, read_error},
                                         ReadErrorCase{"at_the_second_start_read", {40}, "", 2, 1, read_error},
                                         ReadErrorCase{"at_the_first_step", {5, 5}, "", 3, 1, read_error},
                                         ReadErrorCase{"during_the_walk", from(50, 30, {right, right}),
                                                       "(51,30)(52,30)", 5, 1, read_error},
                                         ReadErrorCase{"never_met_once_home", from(87, 10, {right, right}),
                                                       "(88,10)", 4, 0, ""}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// A mode or clear request that the panel refuses ends homeward at once with
// the panel library's message for it: nothing more reaches the panel, no
// more random bytes are read, and both descriptors are closed.
struct RefusalCase {
    const char *name;
    emu::Faults faults;
    std::string message;
    std::string sent;  // everything that reached the panel
    std::size_t bytes_read;
};

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, EndTheProgramAtOnceWithTheLibrarysMessage)
{
    const RefusalCase &c = GetParam();
    Walk w = walk({from(87, 10, {right, right}), {"0"}, false, false, c.faults});
    ASSERT_TRUE(w.status);
    EXPECT_EQ(w.status->code, 1);
    EXPECT_EQ(w.err, c.message);
    EXPECT_EQ(w.sent(), c.sent);
    EXPECT_EQ(w.bytes_read(), c.bytes_read);
    EXPECT_EQ(w.left_open(), "");
}

const std::string shown = "mode 0, clear, write 56, mode 1, clear, write 960";

INSTANTIATE_TEST_SUITE_P(
    Requests, Refusals,
    testing::Values(
        RefusalCase{
            "text_mode", {.mode_error = EIO, .mode_nth = 0}, message("init(LCD_MODE_TEXT)", EIO), "mode 0", 0},
        RefusalCase{"every_mode", {.mode_error = EBUSY}, message("init(LCD_MODE_TEXT)", EBUSY), "mode 0", 0},
        RefusalCase{
            "first_clear", {.clear_error = EIO, .clear_nth = 0}, message("clr()", EIO), "mode 0, clear", 0},
        RefusalCase{"graphics_mode",
                    {.mode_error = EINVAL, .mode_nth = 1},
                    message("init(LCD_MODE_BIN)", EINVAL),
                    "mode 0, clear, write 56, mode 1",
                    0},
        RefusalCase{"second_clear",
                    {.clear_error = ENODEV, .clear_nth = 1},
                    message("clr()", ENODEV),
                    "mode 0, clear, write 56, mode 1, clear",
                    0},
        RefusalCase{"text_mode_at_the_end",
                    {.mode_error = EIO, .mode_nth = 2},
                    message("init(LCD_MODE_TEXT)", EIO),
                    shown + ", pixel, mode 0",
                    4},
        RefusalCase{"clear_at_the_end",
                    {.clear_error = EBUSY, .clear_nth = 2},
                    message("clr()", EBUSY),
                    shown + ", pixel, mode 0, clear",
                    4}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// After a read error the shut-down's own request can still be refused:
// both are reported, in the order they came.
TEST(Homeward, AReadErrorAndARefusedShutDownAreBothReported)
{
    Walk w = walk({from(50, 30, {right}), {"0"}, true, false, {.mode_error = EBUSY, .mode_nth = 2}});
    ASSERT_TRUE(w.status);
    EXPECT_EQ(w.status->code, 1);
    EXPECT_EQ(w.err, read_error + message("init(LCD_MODE_TEXT)", EBUSY));
    EXPECT_EQ(w.sent(), shown + ", pixel, mode 0");
    EXPECT_EQ(w.left_open(), "");
}

// The check of what a run leaves open sees a descriptor that is: bartime's
// start-up that the panel refuses leaves the panel to the end of the process.
TEST(Homeward, TheOpenDescriptorCheckSeesOneLeftOpen)
{
    emu::Options o;
    o.command = {BARTIME};
    o.faults = {.clear_error = EIO};
    emu::Session s(std::move(o));
    s.start();
    Walk w;
    w.status = s.wait(10s);
    ASSERT_TRUE(w.status);
    EXPECT_EQ(w.status->code, 1);
    w.events = s.events();
    EXPECT_EQ(w.left_open(), "/dev/vesk/lcd0\n");
}

TEST(Homeward, DelayArgumentsThatCannotStallTheWalk)
{
    const auto bytes = from(50, 30, {right, right, right});
    const auto reference = positions(walk({bytes}).pixels());
    ASSERT_EQ(reference, "(51,30)(52,30)(53,30)");
    // A negative delay is no delay: unclamped it would stall each step
    // for over an hour, and this run would never end.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-5"}, {"-2147483648"}, {"abc"}, {" 0"}, {"0", "extra", "arguments"}, {}}) {
        Walk w = walk({bytes, args});
        ASSERT_TRUE(w.status) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(w.status->code, 0);
        EXPECT_EQ(positions(w.pixels()), reference);
    }
}

struct OpenFailure {
    const char *name;
    emu::Faults faults;
    std::string message;
};

class HomewardOpenFailure : public testing::TestWithParam<OpenFailure> {};

TEST_P(HomewardOpenFailure, IsReportedSendsNothingAndEndsWithStatusOne)
{
    const OpenFailure &f = GetParam();
    Walk w = walk({from(50, 30, {right}), {"0"}, false, false, f.faults});
    ASSERT_TRUE(w.status);
    EXPECT_EQ(w.status->code, 1);
    EXPECT_EQ(w.err, f.message);
    EXPECT_TRUE(requests(w.events).empty()) << emu::format_event(requests(w.events)[0]);
    EXPECT_EQ(w.left_open(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Opens, HomewardOpenFailure,
    testing::Values(
        OpenFailure{"panel", {.node_absent = true}, "open(/dev/vesk/lcd0): No such file or directory\n"},
        OpenFailure{"random", {.random_unopenable = true}, "open(/dev/urandom): No such device or address\n"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Long walks by their properties: from the start that the first two bytes
// give, every pixel request is the position before it or one of its eight
// neighbours, on the panel; the walk ends one byte after the first position
// inside the home region, or at the end of the data.
bool home(int x, int y) { return x >= 88 && y <= 22; }

class LongWalks : public testing::TestWithParam<int> {};

TEST_P(LongWalks, StayOnThePanelMoveOneStepAndEndOneByteAfterHome)
{
    const int shard = GetParam();
    // A hundred walks a test process, in several processes side by side.
    for (int n = 0; n < 100; n++) {
        const unsigned seed = static_cast<unsigned>(shard * 100 + n);
        std::mt19937 rng(seed);
        // Every other stream leans up and to the right, so that many walks
        // reach the bed before their data ends.
        std::vector<std::uint8_t> bytes(2 + rng() % 400);
        for (std::size_t i = 0; i < bytes.size(); i++)
            bytes[i] =
                static_cast<std::uint8_t>(seed % 2 && i >= 2 && rng() % 3 == 0 ? std::uint32_t{up_right} : rng());
        Walk w = walk({bytes});
        ASSERT_TRUE(w.status) << "seed " << seed;
        ASSERT_EQ(w.status->code, 0) << "seed " << seed << ", signal " << w.status->signal << ": " << w.err
                                     << w.failure.value_or("");

        int x = bytes[0] % 119, y = bytes[1] % 63;
        std::size_t steps_to_home = home(x, y) ? 0 : SIZE_MAX;
        const auto pixels = w.pixels();
        for (std::size_t i = 0; i < pixels.size(); i++) {
            const lcd_pixel p = pixels[i];
            ASSERT_LE(p.x, 119) << "seed " << seed;
            ASSERT_LE(p.y, 63) << "seed " << seed;
            ASSERT_LE(std::abs(p.x - x), 1) << "seed " << seed << " step " << i;
            ASSERT_LE(std::abs(p.y - y), 1) << "seed " << seed << " step " << i;
            ASSERT_EQ(steps_to_home, SIZE_MAX) << "seed " << seed << ": a step after reaching home";
            x = p.x;
            y = p.y;
            if (home(x, y))
                steps_to_home = i + 1;
        }
        const std::size_t expected_reads = steps_to_home == SIZE_MAX ? bytes.size() : 2 + steps_to_home + 1;
        ASSERT_EQ(w.bytes_read(), std::min(expected_reads, bytes.size())) << "seed " << seed;
        ASSERT_TRUE(ends_in_text_mode(w)) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, LongWalks, testing::Range(0, 20));

TEST(Homeward, PanelEmuReplaysAWalkFromAFile)
{
    // A name of this run's own: another build's suite may run beside it.
    const TempFile file("walk.bin");
    {
        std::ofstream out(file.path, std::ios::binary);
        for (std::uint8_t b : from(87, 10, {down, right, right}))
            out.put(static_cast<char>(b));
    }
    auto r = run_command({PANEL_EMU, "--trace", "--random", file.path, "--", HOMEWARD, "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ioctl LCD_REQ_PIXEL x=87 y=11 v=2 = 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ioctl LCD_REQ_PIXEL x=88 y=11 v=2 = 0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("x=89"), std::string::npos) << "the walk ends at home\n" << r.out;
}

}  // namespace
