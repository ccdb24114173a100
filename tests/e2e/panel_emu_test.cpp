// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu as people run it: its options, its trace and its exit status.
#include "command.h"
#include "font.h"
#include "programs.h"
#include "run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The part of a trace line after its time stamp.
std::string what(const std::string &line) { return line.substr(line.find(' ') + 1); }

TEST(PanelEmu, TracesEachRequestAndEndsTheProgramAfterSeconds)
{
    auto r = run_command({PANEL_EMU, "--trace", "--seconds", "0.5", "--", WARPFIELD});
    EXPECT_EQ(r.status, 124) << r.err;
    auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 5u) << r.out;
    EXPECT_EQ(what(lines[0]), "open /dev/vesk/lcd0 O_RDWR");
    EXPECT_EQ(what(lines[1]), "ioctl LCD_REQ_CLEAR = 0");
    EXPECT_EQ(what(lines[2]), "ioctl LCD_REQ_MODE LCD_MODE_BIN = 0");
    const std::regex frame(R"(\d+\.\d{6} write 960 pixels=\d+ = 960)");
    EXPECT_TRUE(std::regex_match(lines[3], frame)) << lines[3];
    // warpfield sleeps 80 ms after each frame, and --seconds ends it no
    // sooner than half a second into the run (how many frames come before
    // then is the machine's speed).
    std::vector<double> frames;
    for (const std::string &l : lines)
        if (std::regex_match(l, frame))
            frames.push_back(std::stod(l));
    for (std::size_t i = 1; i < frames.size(); i++)
        EXPECT_GE(frames[i] - frames[i - 1], 0.0799) << "frame " << i;
    EXPECT_EQ(what(lines.back()), "exit SIGTERM");
    EXPECT_GE(std::stod(lines.back()), 0.5) << lines.back();
    EXPECT_NE(r.err.find("ended after --seconds"), std::string::npos) << r.err;
}

TEST(PanelEmu, ExitStatusAndMessagesAreTheProgramsOwn)
{
    // A program's own 124 or 130 is not taken for an end that panel-emu
    // gave it.
    for (const char *status : {"124", "130"}) {
        auto r = run_command(
            {PANEL_EMU, "--trace", "--seconds", "60", "--", "/bin/sh", "-c", std::string("exit ") + status});
        EXPECT_EQ(std::to_string(r.status), status);
        EXPECT_EQ(r.err, "") << status;
    }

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

// A command line that cannot be run: status 2, the usage, and a message
// that names what is wrong.
struct BadLine {
    std::vector<std::string> args;  // after panel-emu
    std::string says;
};

const BadLine bad_lines[] = {
    {{}, "no program given; the program goes after --, as in panel-emu [options] -- PROGRAM"},
    {{WARPFIELD},
     std::string(WARPFIELD) + ": the program goes after --, as in panel-emu [options] -- " + WARPFIELD},
    {{"--png", "x.png", "warpfield", "3"},
     "warpfield: the program goes after --, as in panel-emu [options] -- warpfield"},
    {{"--trace", "warpfield"},
     "no program given (--trace took warpfield for the file to write the trace to); the program goes after --"},
    {{"--bogus", "--", WARPFIELD}, "unknown option: --bogus"},
    {{"--seconds=2", "--", WARPFIELD}, "--seconds=2: the value is a word of its own, as in --seconds 2"},
    {{"--trace=run.trace", "--", WARPFIELD},
     "--trace=run.trace: the value is a word of its own, as in --trace run.trace"},
    {{"--window=yes", "--", WARPFIELD}, "unknown option: --window=yes"},
    {{"--gif"}, "--gif needs a value"},
    {{"--seconds", "x", "--", WARPFIELD}, "--seconds: \"x\""},
    {{"--seconds", "0", "--", WARPFIELD}, "--seconds"},
    {{"--seconds", "-1", "--", WARPFIELD}, "--seconds: \"-1\""},
    {{"--seconds", "1e309", "--", WARPFIELD}, "--seconds: \"1e309\""},
    {{"--seconds", "1e10", "--", WARPFIELD}, "--seconds: \"1e10\""},
    {{"--seconds", "inf", "--", WARPFIELD}, "--seconds: \"inf\""},
    {{"--seconds", "nan", "--", WARPFIELD}, "--seconds: \"nan\""},
    {{"--seconds", " 1", "--", WARPFIELD}, "--seconds: \" 1\""},
    {{"--seconds", "0x10", "--", WARPFIELD}, "--seconds: \"0x10\""},
    {{"--png-at", "1e19", "--png", "x.png", "--", WARPFIELD}, "--png-at: \"1e19\""},
    {{"--png-at", "-1e19", "--png", "x.png", "--", WARPFIELD}, "--png-at: \"-1e19\""},
    {{"--png-at", "inf", "--png", "x.png", "--", WARPFIELD}, "--png-at: \"inf\""},
    {{"--png-at", "nan", "--png", "x.png", "--", WARPFIELD}, "--png-at: \"nan\""},
    {{"--png-at", "soon", "--png", "x.png", "--", WARPFIELD}, "--png-at: \"soon\""},
    {{"--png-at", "", "--png", "x.png", "--", WARPFIELD}, "--png-at: \"\""},
    {{"--png-at", "1", "--", WARPFIELD}, "--png-at needs --png"},
    {{"--scale", "0", "--png", "x.png", "--", WARPFIELD}, "--scale: \"0\""},
    {{"--scale", "65", "--png", "x.png", "--", WARPFIELD}, "--scale: \"65\""},
    {{"--scale", "2.5", "--png", "x.png", "--", WARPFIELD}, "--scale: \"2.5\""},
    {{"--scale", "1e10", "--png", "x.png", "--", WARPFIELD}, "--scale: \"1e10\""},
    {{"--scale", "-4", "--png", "x.png", "--", WARPFIELD}, "--scale: \"-4\""},
    {{"--speed", "0", "--", WARPFIELD}, "--speed: \"0\""},
    {{"--speed", "1e6", "--", WARPFIELD}, "--speed: \"1e6\""},
    {{"--speed", "fast", "--", WARPFIELD}, "--speed: \"fast\""},
    {{"--time", "2026-02-31 12:34", "--", BARTIME}, "--time: \"2026-02-31 12:34\""},
    {{"--time", "2025-02-29 12:34", "--", BARTIME}, "--time: \"2025-02-29 12:34\""},
    {{"--time", "2026-04-31 00:00", "--", BARTIME}, "--time: \"2026-04-31 00:00\""},
    {{"--time", "1969-12-31 23:59", "--", BARTIME}, "--time: \"1969-12-31 23:59\""},
    {{"--time", "12:34", "--", BARTIME}, "--time: \"12:34\""},
    {{"--png", "a.png", "--png", "b.png", "--", WARPFIELD}, "--png is given twice"},
    {{"--png", "x.out", "--gif", "x.out", "--", WARPFIELD}, "--png x.out and --gif x.out name the same file"},
    {{"--fault", "melted", "--", WARPFIELD},
     "unknown fault: melted (the faults are no-node, clear, mode, short-write[:N], failed-write[:N], "
     "short-text[:N], failed-text[:N], no-random, random-error[:N])"},
    {{"--fault", "short-write:0", "--", WARPFIELD}, "--fault short-write: \"0\""},
    {{"--fault", "short-write:x", "--", WARPFIELD}, "--fault short-write: \"x\""},
    {{"--fault", "failed-text:-1", "--", WARPFIELD}, "--fault failed-text: \"-1\""},
    {{"--fault", "clear:2", "--", WARPFIELD}, "--fault clear takes no count"},
    {{"--fault", "short-write", "--fault", "failed-write", "--", WARPFIELD},
     "--fault short-write and failed-write both name frame write 1"},
    {{"--fault", "short-text:2", "--fault", "failed-text:2", "--", WARPFIELD},
     "--fault short-text:2 and failed-text:2 both name text write 2"},
    {{"--fault", "short-write", "--fault", "short-write:1", "--", WARPFIELD},
     "--fault short-write and short-write:1 both name frame write 1"},
    {{"--fault", "mode", "--fault", "mode", "--", WARPFIELD}, "--fault mode is given twice"},
    {{"--fault", "random-error:3", "--fault", "random-error:5", "--", HOMEWARD},
     "--fault random-error:3 and random-error:5 contradict each other: the random source fails only once"},
    {{"--fault", "random-error", "--fault", "random-error:5", "--", HOMEWARD},
     "--fault random-error and random-error:5 contradict each other"},
    {{"--fault", "random-error:5", "--fault", "random-error:5", "--", HOMEWARD},
     "--fault random-error:5 is given twice"},
    {{"--fault", "no-node", "--fault", "clear", "--", WARPFIELD},
     "--fault no-node leaves no panel for clear to fail"},
    {{"--fault", "no-random", "--fault", "random-error", "--", HOMEWARD},
     "--fault no-random leaves no random source for random-error"},
    {{"--fault", "no-random", "--random", "x.bin", "--", HOMEWARD},
     "--fault no-random leaves nothing for --random to give"},
    {{"--replay", "x.trace", "--", WARPFIELD}, "--replay runs no program"},
    {{"--replay", "x.trace", "--fault", "clear"}, "--fault is for a program"},
    {{"--replay", "x.trace", "--random", "x.bin"}, "--random is for a program"},
    // An empty name would be the folder panel-emu runs in, or fail only
    // once the run is over.
    {{"--sysroot", "", "--", WARPFIELD}, "--sysroot: an empty folder name"},
    {{"--png", "", "--", WARPFIELD}, "--png: an empty file name"},
    {{"--gif", "", "--", WARPFIELD}, "--gif: an empty file name"},
    {{"--trace", "", "--", WARPFIELD}, "--trace: an empty file name"},
    {{"--random", "", "--", HOMEWARD}, "--random: an empty file name"},
    {{"--font", "", "--", WARPFIELD}, "--font: an empty file name"},
    {{"--replay", ""}, "--replay: an empty file name"},
    {{"--text", "", "--", WARPFIELD}, "--text: an empty file name"},
    {{"--png", "x.out", "--text", "x.out", "--", WARPFIELD}, "--png x.out and --text x.out name the same file"},
    {{"--frame", "0", "--text", "x.txt", "--", WARPFIELD}, "--frame: \"0\" is not a frame write's number"},
    {{"--frame", "-10001", "--text", "x.txt", "--", WARPFIELD}, "--frame: \"-10001\""},
    {{"--frame", "1.5", "--text", "x.txt", "--", WARPFIELD}, "--frame: \"1.5\""},
    {{"--frame", "+1", "--text", "x.txt", "--", WARPFIELD}, "--frame: \"+1\""},
    {{"--frame", "1", "--", WARPFIELD}, "--frame needs --png or --text"},
    {{"--frame", "1", "--png-at", "1", "--png", "x.png", "--", WARPFIELD},
     "--png-at and --frame both name the pictures' moment"},
};

void PrintTo(const BadLine &line, std::ostream *out)
{
    *out << "panel-emu";
    for (const std::string &arg : line.args)
        *out << " " << arg;
}

class BadCommandLine : public testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, IsRefusedWithAMessageThatNamesWhatIsWrong)
{
    std::vector<std::string> args = {PANEL_EMU};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    auto r = run_command(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("panel-emu: " + GetParam().says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: panel-emu"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Lines, BadCommandLine, testing::ValuesIn(bad_lines));

// A statically linked program of this PC runs on the panel (its calls are
// the kernel's to tell of), but no preload reaches it, libfaketime's
// neither: under a faked clock it is refused before it starts, with one
// line that says what to do instead.
TEST(PanelEmu, AStaticallyLinkedProgramRunsButNotOnAFakedClock)
{
    // Debian's ldconfig is linked statically, to mend a broken C library.
    auto r = run_command({PANEL_EMU, "--trace", "--", "/sbin/ldconfig", "-p"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("exit 0"), std::string::npos) << r.out;
    r = run_command({PANEL_EMU, "--trace", "--speed", "2", "--", "/sbin/ldconfig", "-p"});
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_EQ(r.out, "") << "the program never ran";
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const char *told : {"/sbin/ldconfig is linked statically", "libfaketime", "without -static"})
        EXPECT_NE(r.err.find(told), std::string::npos) << told << ": " << r.err;
}

TEST(PanelEmu, AProgramThatCannotBeStartedIsReported)
{
    auto r = run_command({PANEL_EMU, "--trace", "--", "/nonexistent/program"});
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("/nonexistent/program"), std::string::npos) << r.err;
}

// A folder of the test's own, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string pattern = testing::TempDir() + "panel-emu-test.XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string &name) const { return (path / name).string(); }
    // What is in it, by name.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &entry : std::filesystem::directory_iterator(path))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The trace's lines without their times, from the first that starts with
// `from` on.
// The program's sleeps, which the trace records too.
bool is_sleep(const std::string &what)
{
    for (const char *call : {"sleep ", "usleep ", "nanosleep ", "clock_nanosleep "})
        if (what.rfind(call, 0) == 0)
            return true;
    return false;
}

// The lines of a trace from the first that begins with `from`, without
// their times and without the sleeps between them.
std::vector<std::string> trace_from(const std::string &out, const std::string &from)
{
    std::vector<std::string> lines;
    for (const std::string &line : lines_of(out))
        if ((!lines.empty() || what(line).rfind(from, 0) == 0) && !is_sleep(what(line)))
            lines.push_back(what(line));
    return lines;
}

const std::string start_text = R"("\nLet's see if\ndrunken Quimbo\ncan find his\nway home...\n\n\n")";

// Each fault named on the command line hits what it names.
struct CommandLineFault {
    const char *name;
    std::vector<std::string> options;  // before "--"
    std::vector<std::string> program;
    std::vector<std::string> expected;  // trace lines, in order, from the first of them on
};

const CommandLineFault command_line_faults[] = {
    {"short_write_cuts_the_frame_and_leaves_the_text",
     {"--fault", "short-write"},
     {HOMEWARD, "0"},
     {"write 56 " + start_text + " = 56", "ioctl LCD_REQ_MODE LCD_MODE_BIN = 0", "ioctl LCD_REQ_CLEAR = 0",
      "write 960 pixels=263 = 480"}},
    {"failed_write", {"--fault", "failed-write"}, {HOMEWARD, "0"}, {"write 960 pixels=263 = -1 EIO"}},
    {"short_text", {"--fault", "short-text"}, {HOMEWARD, "0"}, {"write 56 " + start_text + " = 28"}},
    {"failed_text",
     {"--fault", "failed-text:1"},
     {HOMEWARD, "0"},
     {"write 56 " + start_text + " = -1 EIO", "ioctl LCD_REQ_MODE LCD_MODE_BIN = 0", "ioctl LCD_REQ_CLEAR = 0",
      "write 960 pixels=263 = 960"}},
    {"the_nth_frame_write",
     {"--fault", "short-write:2", "--fault", "failed-write:3"},
     {WARPFIELD},
     {"ioctl LCD_REQ_MODE LCD_MODE_BIN = 0", "write 960 pixels=* = 960", "write 960 pixels=* = 480",
      "write 960 pixels=* = -1 EIO", "write 960 pixels=* = 960"}},
    {"mode",
     {"--fault", "mode"},
     {HOMEWARD, "0"},
     {"open /dev/vesk/lcd0 O_RDWR", "open /dev/urandom O_RDONLY", "ioctl LCD_REQ_MODE LCD_MODE_TEXT = -1 EIO"}},
    {"random_error_after_the_files_bytes",
     {"--fault", "random-error:2"},
     {HOMEWARD, "0"},
     {"read /dev/urandom 1 57 = 1", "read /dev/urandom 1 0a = 1", "read /dev/urandom 1 = -1 EIO"}},
    {"random_error_at_the_files_end",
     {"--fault", "random-error"},
     {HOMEWARD, "0"},
     {"read /dev/urandom 1 57 = 1", "read /dev/urandom 1 0a = 1", "read /dev/urandom 1 04 = 1",
      "ioctl LCD_REQ_PIXEL x=88 y=10 v=2 = 0", "read /dev/urandom 1 = -1 EIO"}},
};

class FaultOnTheCommandLine : public testing::TestWithParam<CommandLineFault> {};

TEST_P(FaultOnTheCommandLine, HitsWhatItNames)
{
    const CommandLineFault &c = GetParam();
    TempDir dir;
    write_file(dir / "walk.bin", std::string{87, 10, 4});  // from (87, 10) right, and home
    std::vector<std::string> args = {PANEL_EMU, "--trace", "--speed", "1000", "--random", dir / "walk.bin"};
    if (c.program[0] != std::string(HOMEWARD))
        args = {PANEL_EMU, "--trace", "--seconds", "0.6"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("--");
    args.insert(args.end(), c.program.begin(), c.program.end());
    auto r = run_command(args);
    std::vector<std::string> traced = trace_from(r.out, c.expected[0]);
    ASSERT_GE(traced.size(), c.expected.size()) << r.out << r.err;
    traced.resize(c.expected.size());
    for (std::size_t i = 0; i < traced.size(); i++) {
        // A * stands for the pixel count of a frame that the test does not know.
        const std::string &want = c.expected[i];
        const auto star = want.find('*');
        if (star != std::string::npos && traced[i].rfind(want.substr(0, star), 0) == 0)
            traced[i] = want.substr(0, star) + "*" + traced[i].substr(traced[i].find(' ', star));
    }
    EXPECT_EQ(traced, c.expected) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultOnTheCommandLine, testing::ValuesIn(command_line_faults),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// Two real bytes give the start; the walk's first read, which comes before
// any test of arrival, then meets the error wherever the walker starts.
TEST(PanelEmu, AReadErrorWithoutAFileComesAfterThatManyRealRandomBytes)
{
    auto r =
        run_command({PANEL_EMU, "--trace", "--speed", "1000", "--fault", "random-error:2", "--", HOMEWARD, "0"});
    std::vector<std::string> reads;
    for (const std::string &line : lines_of(r.out))
        if (what(line).rfind("read ", 0) == 0)
            reads.push_back(what(line));
    ASSERT_EQ(reads.size(), 3u) << r.out;
    for (std::size_t i = 0; i < 2; i++)
        EXPECT_TRUE(std::regex_match(reads[i], std::regex("read /dev/urandom 1 [0-9a-f]{2} = 1"))) << reads[i];
    EXPECT_EQ(reads[2], "read /dev/urandom 1 = -1 EIO");
    EXPECT_EQ(r.status, 1) << r.err;
}

// The record of each program's closes: homeward closes the random source,
// then the panel, after its last clear; bartime and warpfield never close
// the panel, and the end of the process releases it.
struct CloseCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> last_lines;
};

const CloseCase close_cases[] = {
    {"homeward",
     {"--speed", "1000", "--", HOMEWARD, "0"},
     0,
     {"ioctl LCD_REQ_MODE LCD_MODE_TEXT = 0", "ioctl LCD_REQ_CLEAR = 0", "close /dev/urandom",
      "close /dev/vesk/lcd0", "exit 0"}},
    {"bartime", {"--seconds", "0.5", "--", BARTIME}, 124, {"release /dev/vesk/lcd0", "exit SIGTERM"}},
    {"warpfield", {"--seconds", "1", "--", WARPFIELD}, 124, {"release /dev/vesk/lcd0", "exit SIGTERM"}},
};

class Closes : public testing::TestWithParam<CloseCase> {};

TEST_P(Closes, AreRecordedInTheirPlaceAndTheEndIsToldApart)
{
    const CloseCase &c = GetParam();
    TempDir dir;
    write_file(dir / "walk.bin", std::string{87, 10, 6, 4, 4, 4});
    std::vector<std::string> args = {PANEL_EMU, "--trace", "--random", dir / "walk.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_command(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> lines;
    for (const std::string &line : lines_of(r.out))
        lines.push_back(what(line));
    ASSERT_GE(lines.size(), c.last_lines.size()) << r.out;
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.last_lines.size()), lines.end()),
        c.last_lines)
        << r.out;
    const auto closes =
        std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("close ", 0) == 0; });
    EXPECT_EQ(closes, c.status == 0 ? 2 : 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, Closes, testing::ValuesIn(close_cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// An ELF file that is not whole, or whose header holds what no ELF file
// has, cannot be run: it is not taken for a statically linked program of
// this PC, nor for one of another word size.
TEST(PanelEmu, AnElfFileCutShortOrOfNoClassIsReportedAsSuch)
{
    const std::string program = slurp(WARPFIELD);
    ASSERT_EQ(program.substr(0, 5),
              "\x7f"
              "ELF\x02")
        << "a 64-bit program of this PC";
    // Where its program headers are and how many (the 64-bit header's
    // e_phoff at 32, e_phentsize and e_phnum at 54 and 56, little-endian).
    const auto field = [&](std::size_t at, std::size_t size) {
        std::size_t value = 0;
        for (std::size_t i = 0; i < size; i++)
            value |= std::size_t{static_cast<unsigned char>(program[at + i])} << (8 * i);
        return value;
    };
    const std::size_t headers_end = field(32, 8) + field(54, 2) * field(56, 2);
    std::string no_class = program;
    no_class[4] = 3;
    std::string no_order = program;
    no_order[5] = 0;
    const struct {
        const char *name;
        std::string bytes, says;
    } cases[] = {
        {"headers_cut", program.substr(0, 100), "is an ELF file cut short: its program headers lie past its end"},
        {"interpreter_cut", program.substr(0, headers_end),
         "is an ELF file cut short: the name of its interpreter lies past its end"},
        {"no_class", no_class,
         "is no ELF file that panel-emu can read: its class (EI_CLASS) is 3, which no ELF file has"},
        {"no_byte_order", no_order,
         "is no ELF file that panel-emu can read: its byte order (EI_DATA) is 0, which no ELF file has"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        write_file(dir / c.name, c.bytes);
        std::filesystem::permissions(dir / c.name, std::filesystem::perms::owner_all);
        auto r = run_command({PANEL_EMU, "--trace", "--", dir / c.name});
        EXPECT_EQ(r.status, 127) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "panel-emu: " + (dir / c.name) + " " + c.says + "\n") << c.name;
        EXPECT_EQ(r.out, "") << c.name << ": the program never ran";
    }
}

// Output paths that cannot be written are found before the program runs:
// the program never starts, the message names the path, and nothing is
// left behind.
TEST(PanelEmu, OutputPathsThatCannotBeWrittenStopTheRunBeforeItStarts)
{
    TempDir dir;
    write_file(dir / "a-file", "x");
    std::filesystem::create_directory(dir / "a-folder");
    const std::string ran = dir / "ran";
    // A name longer than any the folder takes (255 bytes) is found now, not
    // when the file is put in place at the end.
    const std::string too_long = dir / std::string(256, 'n');
    for (const std::string &path : {std::string("/nonexistent/dir/out"), dir / "a-folder", dir / "a-file/out",
                                    std::string("/proc/out"), too_long})
        for (const char *option : {"--trace", "--png", "--gif"}) {
            auto r = run_command({PANEL_EMU, option, path, "--", "/bin/sh", "-c", "touch " + ran});
            EXPECT_EQ(r.status, 125) << option << " " << path << ": " << r.err;
            EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
            EXPECT_NE(r.err.find("cannot write " + path), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(ran)) << option << " " << path << ": the program ran";
        }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a-file", "a-folder"}));
    EXPECT_EQ(slurp(dir / "a-file"), "x");
}

// An output that names an input, or another output, would overwrite what
// the run reads, or keep one of the two: refused before anything runs,
// whatever the spelling (a link, "..", a second hard link, a file that is
// not there yet). "@" stands for the test's folder.
struct SameFile {
    const char *name;
    std::vector<std::string> args;
    std::string says;                              // after "panel-emu: "
    std::string program = "/nonexistent/program";  // what runs, unless the args replay
    std::string front_ends = "";                   // PANEL_EMU_PRELOAD_DIR
};

const SameFile same_files[] = {
    {"random_and_trace",
     {"--random", "@/walk.bin", "--trace", "@/walk.bin"},
     "--random @/walk.bin and --trace @/walk.bin name the same file"},
    {"random_and_a_hard_link",
     {"--random", "@/walk.bin", "--gif", "@/hard.bin"},
     "--random @/walk.bin and --gif @/hard.bin name the same file"},
    {"replay_and_png",
     {"--replay", "@/in.trace", "--png", "@/in.trace"},
     "--replay @/in.trace and --png @/in.trace name the same file"},
    {"replay_and_a_link_to_it",
     {"--replay", "@/in.trace", "--png", "@/link.trace"},
     "--replay @/in.trace and --png @/link.trace name the same file"},
    {"font_and_png",
     {"--font", "@/font.pcf.gz", "--png", "@/font.pcf.gz"},
     "--font @/font.pcf.gz and --png @/font.pcf.gz name the same file"},
    {"the_default_font",
     {"--png", emu::Font::default_file().string()},
     "the default font " + emu::Font::default_file().string() + " and --png " +
         emu::Font::default_file().string()},
    {"two_outputs_not_made_yet",
     {"--trace", "@/t", "--gif", "@/t"},
     "--trace @/t and --gif @/t name the same file"},
    {"a_link_to_the_other_outputs_name",
     {"--trace", "@/t", "--gif", "@/to-t"},
     "--trace @/t and --gif @/to-t name the same file"},
    {"through_dot_dot",
     {"--png", "@/sub/../p.png", "--gif", "@/p.png"},
     "--png @/sub/../p.png and --gif @/p.png name the same file"},
    // What the program runs with is an input too: itself, the front end
    // that panel-emu preloads, every file of its sysroot.
    {"the_program",
     {"--png", "@/walk.bin"},
     "the program @/walk.bin and --png @/walk.bin name the same file",
     "@/walk.bin"},
    {"the_program_through_a_link",
     {"--trace", "@/hard.bin"},
     "the program @/walk.bin and --trace @/hard.bin name the same file",
     "@/walk.bin"},
    {"the_front_end",
     {"--gif", "@/sub/libpanel-emu-preload.so"},
     "panel-emu's front end @/sub/libpanel-emu-preload.so and --gif @/sub/libpanel-emu-preload.so name the same "
     "file",
     "/nonexistent/program",
     "@/sub"},
    {"a_file_of_the_sysroot",
     {"--sysroot", "@/sub", "--png", "@/sub/lib/new.png"},
     "--png @/sub/lib/new.png lies in --sysroot @/sub, whose files the program runs with"},
    {"the_sysroot_through_a_link",
     {"--sysroot", "@/sub", "--trace", "@/to-sub/t"},
     "--trace @/to-sub/t lies in --sysroot @/sub, whose files the program runs with"},
};

class SameFileTwice : public testing::TestWithParam<SameFile> {};

TEST_P(SameFileTwice, IsRefusedWithBothOptionsNamed)
{
    TempDir dir;
    const auto in_dir = [&](std::string text) {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, dir.path.string());
        return text;
    };
    write_file(dir / "walk.bin", "walk");
    write_file(dir / "in.trace", "0.000001 open /dev/vesk/lcd0\n");
    write_file(dir / "font.pcf.gz", slurp(emu::Font::default_file()));
    std::filesystem::create_hard_link(dir / "walk.bin", dir / "hard.bin");
    std::filesystem::create_symlink("in.trace", dir / "link.trace");
    std::filesystem::create_symlink("t", dir / "to-t");
    std::filesystem::create_directories(dir / "sub/lib");
    write_file(dir / "sub/libpanel-emu-preload.so", "front end");
    std::filesystem::create_directory_symlink("sub", dir / "to-sub");
    const std::vector<std::string> before = dir.names();
    // Were the check gone, a program that does not exist (or is no
    // program) writes nothing.
    std::vector<std::string> args = {"/usr/bin/env"};
    if (!GetParam().front_ends.empty())
        args.push_back("PANEL_EMU_PRELOAD_DIR=" + in_dir(GetParam().front_ends));
    args.push_back(PANEL_EMU);
    for (const std::string &arg : GetParam().args)
        args.push_back(in_dir(arg));
    if (GetParam().args[0] != "--replay")
        args.insert(args.end(), {"--", in_dir(GetParam().program)});
    const CommandResult r = run_command(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("panel-emu: " + in_dir(GetParam().says), 0), 0u) << r.err;
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(slurp(dir / "walk.bin"), "walk");
    EXPECT_EQ(slurp(dir / "in.trace"), "0.000001 open /dev/vesk/lcd0\n");
    EXPECT_EQ(slurp(dir / "sub/libpanel-emu-preload.so"), "front end");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub/lib"));
}

INSTANTIATE_TEST_SUITE_P(Files, SameFileTwice, testing::ValuesIn(same_files),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(PanelEmu, APictureThatCannotBeWrittenToADeviceLeavesTheDeviceAlone)
{
    struct stat before {
    }, after{};
    ASSERT_EQ(stat("/dev/full", &before), 0);
    for (const char *option : {"--png", "--gif", "--trace"}) {
        auto r = run_command({PANEL_EMU, option, "/dev/full", "--seconds", "0.3", "--", WARPFIELD});
        EXPECT_EQ(r.status, 125) << option;
        EXPECT_NE(r.err.find("cannot write /dev/full: No space left on device"), std::string::npos) << r.err;
        ASSERT_EQ(stat("/dev/full", &after), 0) << "/dev/full is gone";
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
}

// A run that fails leaves each file as it was; one that succeeds replaces
// them whole, with their permissions, and through a symbolic link.
TEST(PanelEmu, OutputFilesAreReplacedOnlyWhenComplete)
{
    TempDir dir;
    for (const char *name : {"old.png", "old.gif", "old.trace"})
        write_file(dir / name, std::string("kept ") + name);
    std::filesystem::permissions(dir / "old.png", std::filesystem::perms(0640));
    auto r =
        run_command({PANEL_EMU, "--png", dir / "old.png", "--gif", dir / "old.gif", "--trace", dir / "old.trace",
                     "--fault", "no-node", "--png-at", "1e9", "--", "/nonexistent/program"});
    EXPECT_EQ(r.status, 127);
    for (const char *name : {"old.png", "old.gif", "old.trace"})
        EXPECT_EQ(slurp(dir / name), std::string("kept ") + name) << "a run that never started";
    // A trace that fails mid-run: nothing else is put in place either.
    r = run_command({"/usr/bin/prlimit", "--fsize=200000", PANEL_EMU, "--png", dir / "old.png", "--gif",
                     dir / "old.gif", "--trace", dir / "old.trace", "--speed", "100", "--", WARPFIELD},
                    30);
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_NE(r.err.find("cannot write " + (dir / "old.trace") + ": File too large"), std::string::npos) << r.err;
    for (const char *name : {"old.png", "old.gif", "old.trace"})
        EXPECT_EQ(slurp(dir / name), std::string("kept ") + name) << "a run whose trace filled the disk";

    std::filesystem::create_symlink("old.png", dir / "link.png");
    r = run_command(
        {PANEL_EMU, "--png", dir / "link.png", "--gif", dir / "old.gif", "--seconds", "0.3", "--", WARPFIELD});
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_EQ(slurp(dir / "old.png").substr(1, 3), "PNG");
    EXPECT_EQ(slurp(dir / "old.gif").substr(0, 3), "GIF");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.png"));
    EXPECT_EQ(std::filesystem::status(dir / "old.png").permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"link.png", "old.gif", "old.png", "old.trace"}))
        << "no temporary file is left";
}

// The temporary's name is short and says nothing of the file's, so that
// a file of the longest name a folder takes is written as any other.
TEST(PanelEmu, AFileOfTheLongestNameIsWritten)
{
    TempDir dir;
    const std::string name = std::string(251, 'n') + ".png";
    auto r = run_command({PANEL_EMU, "--png", dir / name, "--seconds", "0.3", "--", WARPFIELD});
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{name});
    EXPECT_EQ(slurp(dir / name).substr(1, 3), "PNG");
}

// An output reaches the disk as careful tools put it there: its bytes
// synced, then its rename, then the folder's entry synced, so that a crash
// of the machine leaves the old file or the new one, never an empty one.
TEST(PanelEmu, AnOutputIsSyncedBeforeItsRenameAndItsFolderAfter)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "no strace (Debian package strace)";
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    // A sanitized build's leak check cannot work under ptrace: it is off.
    auto r =
        run_command({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq", "-y", "-o",
                     dir / "calls", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-e", "signal=none",
                     PANEL_EMU, "--png", dir / "out/a.png", "--seconds", "0.3", "--", WARPFIELD});
    ASSERT_EQ(r.status, 124) << r.err;
    // strace -y names each descriptor's file: <FOLDER/.panel-emu.xxxxxxxx>.
    const std::string folder = std::filesystem::canonical(dir / "out").string();
    std::vector<std::string> calls;
    for (std::string line : lines_of(slurp(dir / "calls"))) {
        line = std::regex_replace(line, std::regex(R"(\.panel-emu\.[0-9a-f]{8})"), ".panel-emu.TEMP");
        line = std::regex_replace(line, std::regex(R"(\(\d+<)"), "(<");
        line = std::regex_replace(line, std::regex(R"(, \d+<)"), ", <");
        calls.push_back(line);
    }
    const std::vector<std::string> expected = {"fsync(<" + folder + "/.panel-emu.TEMP>) = 0",
                                               "renameat(<" + folder + ">, \".panel-emu.TEMP\", <" + folder +
                                                   ">, \"a.png\") = 0",
                                               "fsync(<" + folder + ">) = 0"};
    EXPECT_EQ(calls, expected) << slurp(dir / "calls");
}

// A file that a run replaces keeps its owner as well as its mode, where
// we may give it: root may give any, which the test needs to see it.
TEST(PanelEmu, AReplacedFileKeepsItsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may give a file another owner";
    TempDir dir;
    write_file(dir / "old.png", "kept");
    ASSERT_EQ(chown((dir / "old.png").c_str(), 12345, 23456), 0);
    ASSERT_EQ(chmod((dir / "old.png").c_str(), 0640), 0);
    auto r = run_command({PANEL_EMU, "--png", dir / "old.png", "--seconds", "0.3", "--", WARPFIELD});
    EXPECT_EQ(r.status, 124) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dir / "old.png").c_str(), &st), 0);
    EXPECT_EQ(slurp(dir / "old.png").substr(1, 3), "PNG");
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A trace goes to a pipe or standard output as it comes; a reader that
// goes away ends the run with a word, at once.
TEST(PanelEmu, ATraceWhoseReaderIsGoneEndsTheRun)
{
    auto r =
        run_command({"/bin/bash", "-c", "\"$0\" --trace -- \"$1\" | head -2; echo \"status ${PIPESTATUS[0]}\"",
                     PANEL_EMU, WARPFIELD},
                    20);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
    EXPECT_EQ(what(lines[0]), "open /dev/vesk/lcd0 O_RDWR");
    EXPECT_EQ(lines[2], "status 125");
    EXPECT_NE(r.err.find("panel-emu: cannot write standard output: Broken pipe"), std::string::npos) << r.err;

    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // head is waited for before the status is printed: it may print its
    // lines after panel-emu has ended.
    r = run_command(
        {"/bin/sh", "-c",
         "head -3 \"$2\" & \"$0\" --trace \"$2\" --seconds 0.5 -- \"$1\"; s=$?; wait; echo \"status $s\"",
         PANEL_EMU, WARPFIELD, dir / "fifo"},
        20);
    ASSERT_GE(lines_of(r.out).size(), 3u) << r.out;
    EXPECT_EQ(what(lines_of(r.out)[0]), "open /dev/vesk/lcd0 O_RDWR");
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

// /dev/stdout is panel-emu's own standard output, written where the shell
// put it: a file it appends to keeps what it held.
TEST(PanelEmu, ATraceToStandardOutputGoesWhereTheShellPutsIt)
{
    TempDir dir;
    write_file(dir / "log", "before\n");
    auto r = run_command({"/bin/sh", "-c", "\"$0\" --trace /dev/stdout --seconds 1 -- \"$1\" >> \"$2\"", PANEL_EMU,
                          WARPFIELD, dir / "log"});
    EXPECT_EQ(r.status, 124) << r.err;
    const std::vector<std::string> lines = lines_of(slurp(dir / "log"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "before");
    EXPECT_EQ(what(lines[1]), "open /dev/vesk/lcd0 O_RDWR");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"log"});
}

// panel-emu started in the background with `args`, its own output going
// to /dev/null, and its temporary folders made in `tmpdir` when one is
// given.
pid_t start_panel_emu(const std::vector<std::string> &args, const std::string &tmpdir = "")
{
    std::vector<char *> argv{const_cast<char *>(PANEL_EMU)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (!tmpdir.empty())
            setenv("TMPDIR", tmpdir.c_str(), 1);
        execv(PANEL_EMU, argv.data());
        _exit(127);
    }
    return pid;
}

// The wait status of a process that ends within ten seconds; one that does
// not is killed, and gives none.
std::optional<int> status_within_ten_seconds(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < 1000; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// The trace that a run writes to a file in `folder`, as far as it has
// come: until the run ends it is in a hidden temporary there, whose name
// says nothing of the file's; it is the one that starts as a trace does.
std::string trace_so_far(const std::filesystem::path &folder)
{
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".panel-emu.", 0) == 0) {
            const std::string bytes = slurp(entry.path());
            if (!bytes.empty() && bytes[0] >= '0' && bytes[0] <= '9')
                return bytes;
        }
    return "";
}

// Whether the process has a handler of its own for the signal.
bool catches(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// A wait status as a person says it.
std::string said(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    return WIFSIGNALED(status) ? std::string("killed by ") + strsignal(WTERMSIG(status)) : "stopped";
}

// A run of panel-emu in the background that the test ends with a signal:
// a folder of its own with a pipe in it, the run's TMPDIR ("tmp") in it,
// and how the run ended.
class Signalled : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::filesystem::create_directory(dir / "tmp");
    }
    void TearDown() override
    {
        if (emu_ > 0 && !ended_) {
            kill(emu_, SIGKILL);
            waitpid(emu_, nullptr, 0);
        }
        if (reader_ >= 0)
            close(reader_);
    }

    void start(const std::vector<std::string> &args)
    {
        emu_ = start_panel_emu(args, dir / "tmp");
        ended_ = false;
    }
    // The pipe's reading end, opened without waiting; nothing is read from
    // it but what the test reads.
    int reader()
    {
        if (reader_ < 0)
            reader_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return reader_;
    }
    // Waits until panel-emu has its handler for the signal: before, the
    // signal would end it as it ends any process.
    bool catching(int signal) const
    {
        return eventually([&] { return catches(emu_, signal); });
    }
    // Sends the signal once, and says how panel-emu ended.
    std::string end_with(int signal)
    {
        kill(emu_, signal);
        const std::optional<int> status = status_within_ten_seconds(emu_);
        ended_ = true;
        return status ? said(*status) : "still running ten seconds after the signal";
    }
    // What the run left in the folder (or in one of its own, `outputs`)
    // and in its TMPDIR: hidden files and temporary folders.
    std::vector<std::string> left_behind(const std::string &outputs = "") const
    {
        std::vector<std::string> left;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path / outputs))
            if (entry.path().filename().string()[0] == '.')
                left.push_back(outputs + "/" + entry.path().filename().string());
        for (const auto &entry : std::filesystem::directory_iterator(dir.path / "tmp"))
            left.push_back("tmp/" + entry.path().filename().string());
        return left;
    }

    TempDir dir;
    const std::string fifo = dir / "fifo";

private:
    pid_t emu_ = -1;
    int reader_ = -1;
    bool ended_ = false;
};

// Any signal that would end panel-emu ends the run in order, once it
// draws: its files complete, nothing hidden and no temporary folder left.
// Ctrl-C and its kind end with 130, any other by the same signal, as a
// caller that sends it expects. A crash (SIGABRT) cannot finish the files,
// and SIGKILL cannot be caught: what they leave is removed all the same
// (the watchdog's task when panel-emu is killed). The outputs' folder is
// renamed before the signal comes: the files, and the removal of what is
// left, go where the folder has gone.
struct EndingSignal {
    const char *name;
    int signal;
    std::string ends;  // as said()
    bool files_kept;
};

const EndingSignal ending_signals[] = {
    {"ctrl_c", SIGINT, "exit 130", true},
    {"sigterm", SIGTERM, "exit 130", true},
    {"sighup", SIGHUP, "exit 130", true},
    {"sigusr1", SIGUSR1, std::string("killed by ") + strsignal(SIGUSR1), true},
    {"sigalrm", SIGALRM, std::string("killed by ") + strsignal(SIGALRM), true},
    {"sent_sigpipe", SIGPIPE, std::string("killed by ") + strsignal(SIGPIPE), true},
    {"a_real_time_signal", SIGRTMIN + 1, std::string("killed by ") + strsignal(SIGRTMIN + 1), true},
    {"an_abort", SIGABRT, std::string("killed by ") + strsignal(SIGABRT), false},
    {"sigkill", SIGKILL, std::string("killed by ") + strsignal(SIGKILL), false},
};

class EndedBySignal : public Signalled, public testing::WithParamInterface<EndingSignal> {};

TEST_P(EndedBySignal, LeavesNothingBehind)
{
    const EndingSignal &c = GetParam();
    std::filesystem::create_directory(dir / "out");
    start({"--trace", dir / "out/run.trace", "--png", dir / "out/run.png", "--", WARPFIELD});
    const bool drawing =
        eventually([&] { return trace_so_far(dir / "out").find(" write 960 ") != std::string::npos; });
    ASSERT_TRUE(drawing) << "no frame in the trace";
    std::filesystem::rename(dir / "out", dir / "moved");
    ASSERT_TRUE(catching(SIGINT));
    EXPECT_EQ(end_with(c.signal), c.ends);
    // A killed panel-emu's watchdog first ends the program, then cleans up.
    std::vector<std::string> left;
    EXPECT_TRUE(eventually([&] { return (left = left_behind("moved")).empty(); }, 10s)) << left[0];
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path / "moved"))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    if (c.files_kept) {
        EXPECT_EQ(files, (std::vector<std::string>{"run.png", "run.trace"}));
        const std::vector<std::string> lines = lines_of(slurp(dir / "moved/run.trace"));
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(what(lines.back()), "exit SIGTERM");
        EXPECT_EQ(slurp(dir / "moved/run.png").substr(1, 3), "PNG");
    } else {
        EXPECT_EQ(files, std::vector<std::string>{});
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"fifo", "moved", "tmp"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, testing::ValuesIn(ending_signals),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// A reader that opens the pipe and never reads holds the trace up, and the
// program with it; Ctrl-C still ends the run.
TEST_F(Signalled, AnInterruptEndsARunHeldUpByItsTracesReader)
{
    ASSERT_GE(reader(), 0);
    start({"--trace", fifo, "--speed", "100", "--", WARPFIELD});
    // The run is held up once the pipe has no room for another write: a
    // writer of the test's own then waits for room as panel-emu does. How
    // many bytes that takes depends on how the writes fell into the pipe's
    // pages, so the bytes queued cannot tell.
    const int probe = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    const auto held_up = [&] {
        int queued = 0;
        pollfd room = {probe, POLLOUT, 0};
        return ioctl(reader(), FIONREAD, &queued) == 0 && queued > 0 && poll(&room, 1, 0) == 0;
    };
    EXPECT_TRUE(eventually(held_up)) << "the pipe never filled";
    close(probe);
    EXPECT_EQ(end_with(SIGINT), "exit 130");
}

// A pipe that no one opens, to read a trace into or to replay one from,
// holds the run up before anything runs; Ctrl-C still ends it, at once.
TEST_F(Signalled, AnInterruptEndsTheWaitForAPipesOtherEnd)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--trace", fifo, "--", WARPFIELD},
                                                 std::vector<std::string>{"--replay", fifo}}) {
        start(args);
        ASSERT_TRUE(catching(SIGINT)) << args[0];
        EXPECT_EQ(end_with(SIGINT), "exit 130") << args[0];
    }
    EXPECT_EQ(left_behind(), std::vector<std::string>{});
}

// One interrupt that comes while the run waits for nothing (bartime sleeps)
// ends it, though the program's last lines then find the trace's pipe full.
TEST_F(Signalled, OneInterruptEndsARunWhoseLastLinesFindThePipeFull)
{
    ASSERT_GE(reader(), 0);
    start({"--trace", fifo, "--time", "2026-12-18 12:34", "--", BARTIME});
    // The first frame, and then ten seconds of sleep with nothing to write.
    std::string seen;
    const bool drew = eventually([&] {
        char bytes[4096];
        for (ssize_t n; (n = read(reader(), bytes, sizeof bytes)) > 0;)
            seen.append(bytes, static_cast<std::size_t>(n));
        const std::size_t frame = seen.find(" write 960 ");
        return frame != std::string::npos && seen.find('\n', frame) != std::string::npos;
    });
    EXPECT_TRUE(drew) << seen;
    // The test fills the pipe itself.
    const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string page(4096, '#');
    while (write(filler, page.data(), page.size()) > 0) {
    }
    while (write(filler, "#", 1) > 0) {
    }
    EXPECT_EQ(end_with(SIGINT), "exit 130");
    close(filler);
}

// An input that cannot be read as its option needs is refused before the
// program runs: --random and --font take a regular file only (a folder, an
// endless device or a pipe without a writer would abort, fill the memory
// or block for ever), --replay a pipe as well.
TEST(PanelEmu, InputsThatAreNotFilesOfTheirKindAreRefused)
{
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        std::string option, path, says;
    } cases[] = {
        {"--random", dir.path.string(), "is not a regular file"},
        {"--random", "/dev/zero", "is not a regular file"},
        {"--random", dir / "fifo", "is not a regular file"},
        {"--font", dir.path.string(), "is not a regular file"},
        {"--font", "/dev/zero", "is not a regular file"},
        {"--font", dir / "fifo", "is not a regular file"},
        {"--replay", dir.path.string(), "is neither a regular file nor a pipe"},
        {"--replay", "/dev/zero", "is neither a regular file nor a pipe"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {PANEL_EMU, "--trace", c.option, c.path};
        if (c.option != "--replay")
            args.insert(args.end(), {"--", HOMEWARD, "0"});
        auto r = run_command(args, 10);
        EXPECT_EQ(r.status, 125) << c.option << " " << c.path;
        EXPECT_EQ(r.err, "panel-emu: " + c.option + ": " + c.path + " " + c.says + "\n");
        EXPECT_EQ(r.out, "") << "the program never ran";
    }
    for (const char *option : {"--random", "--font", "--replay"}) {
        std::vector<std::string> args = {PANEL_EMU, "--trace", option, dir / "none"};
        if (option != std::string("--replay"))
            args.insert(args.end(), {"--", HOMEWARD, "0"});
        auto r = run_command(args, 10);
        EXPECT_EQ(r.status, 125) << option;
        EXPECT_EQ(r.err, "panel-emu: " + std::string(option) + ": cannot read " + (dir / "none") +
                             ": No such file or directory\n");
    }
}

// A fault that the program never meets is told at the end of the run, so
// that a run that went well is not taken for one that withstood the fault.
TEST(PanelEmu, AFaultThatHitNothingIsToldAtTheEnd)
{
    TempDir dir;
    // Two bytes place homeward's walker, and its walk ends there: its one
    // frame write is the bed.
    write_file(dir / "placed.bin", "\x10\x20");
    const std::vector<std::string> warpfield = {"--seconds", "0.5", "--", WARPFIELD},
                                   homeward = {"--speed", "50",     "--random", dir / "placed.bin",
                                               "--",      HOMEWARD, "0"};
    const struct {
        std::string fault, says;  // a regular expression; empty: nothing to tell
        std::vector<std::string> run;
    } cases[] = {
        {"short-text", "panel-emu: --fault short-text hit nothing: warpfield made no text write\n", warpfield},
        {"failed-write:100000",
         "panel-emu: --fault failed-write:100000 hit nothing: warpfield made \\d+ frame writes\n", warpfield},
        {"random-error", "panel-emu: --fault random-error hit nothing: warpfield never read /dev/urandom\n",
         warpfield},
        {"short-write", "", warpfield},
        {"short-write:2", "panel-emu: --fault short-write:2 hit nothing: homeward made 1 frame write\n", homeward},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {PANEL_EMU, "--trace", "--fault", c.fault};
        args.insert(args.end(), c.run.begin(), c.run.end());
        auto r = run_command(args);
        EXPECT_EQ(r.status, c.run == warpfield ? 124 : 0) << r.err;
        const std::string told = r.err.substr(std::min(r.err.size(), r.err.find("panel-emu: --fault ")));
        EXPECT_TRUE(std::regex_match(told, std::regex(c.says))) << c.fault << ": " << r.err;
    }
}

// The program starts with every signal at its default and none blocked,
// whatever panel-emu ignores or blocks itself. The shell execs grep, which
// reads its own masks: a shell that waited for grep would block all signals
// for a moment now and then, and grep could catch it at that.
TEST(PanelEmu, TheProgramGetsTheDefaultSignalDispositions)
{
    TempDir dir;
    auto r = run_command({"/bin/sh", "-c", "trap '' PIPE USR1; exec \"$@\"", "sh", PANEL_EMU, "--", "/bin/sh",
                          "-c", "exec grep -E '^Sig(Ign|Blk)' /proc/self/status > " + (dir / "signals")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "signals"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

bool process_gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // A zombie has ended; only its parent has yet to hear of it.
    return line.substr(line.rfind(')') + 2, 1) == "Z";
}

pid_t pid_in(const std::string &file)
{
    for (int i = 0; i < 500 && slurp(file).empty(); i++)
        std::this_thread::sleep_for(10ms);
    return static_cast<pid_t>(std::atoi(slurp(file).c_str()));
}

TEST(PanelEmu, WhatTheProgramLeftRunningEndsWithTheRun)
{
    TempDir dir;
    const std::string pid_file = dir / "pid";
    auto r = run_command({PANEL_EMU, "--trace", "--", "/bin/sh", "-c", "sleep 300 & echo $! > " + pid_file});
    EXPECT_EQ(r.status, 0) << r.err;
    const pid_t child = pid_in(pid_file);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(process_gone(child)) << "the background child " << child << " outlived panel-emu";
    if (!process_gone(child))
        kill(child, SIGKILL);
}

// A panel-emu that is killed leaves its watchdog to end the program: with
// SIGTERM, and two seconds later with SIGKILL. A program that takes a
// second over its SIGTERM ends on its own; one that ignores it is killed.
// Its second is slept without the front end, which has no panel-emu left
// to tell of it.
struct KilledPanelEmu {
    const char *name;
    std::string on_sigterm;  // the program's trap for SIGTERM
    std::string says;        // what it wrote, in the end
};

const KilledPanelEmu killed_panel_emus[] = {
    {"ignores_its_sigterm", "''", ""},
    {"takes_a_second_over_its_sigterm", "'LD_PRELOAD= sleep 1; echo ended > said; exit 0'", "ended\n"},
};

class KilledMidRun : public testing::TestWithParam<KilledPanelEmu> {};

TEST_P(KilledMidRun, TheProgramDiesWithPanelEmuAfterItsGrace)
{
    const KilledPanelEmu &c = GetParam();
    TempDir dir;
    const std::string pid_file = dir / "pid";
    const pid_t emu = start_panel_emu({"--trace", "--", "/bin/sh", "-c",
                                       "cd " + dir.path.string() + "; trap " + c.on_sigterm + " TERM; echo $$ > " +
                                           pid_file + "; while :; do sleep 0.05; done"});
    const pid_t program = pid_in(pid_file);
    ASSERT_GT(program, 0);
    kill(emu, SIGKILL);
    waitpid(emu, nullptr, 0);
    for (int i = 0; i < 1000 && !process_gone(program); i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(program)) << "the program " << program << " outlived panel-emu";
    if (!process_gone(program))
        kill(program, SIGKILL);
    EXPECT_EQ(std::filesystem::exists(dir / "said") ? slurp(dir / "said") : "", c.says);
}

INSTANTIATE_TEST_SUITE_P(Programs, KilledMidRun, testing::ValuesIn(killed_panel_emus),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// The run's own temporary folder goes where TMPDIR says, however long its
// path; an empty TMPDIR is /tmp; one that names no folder is named, and
// the program never starts. Nothing of the run is left in TMPDIR, neither
// by a run that ends nor by one that cannot start its program.
TEST(PanelEmu, TheTemporaryFolderIsWhereTmpdirSays)
{
    struct Case {
        const char *name;
        std::string tmpdir;  // relative to the test's folder, but ""
        std::string program;
        int status;
        std::string says;
        std::vector<std::string> options = {};
    };
    TempDir dir;
    const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e');
    std::filesystem::create_directories(dir / deep);
    const Case cases[] = {
        {"long", deep, WARPFIELD, 124, "ended after --seconds"},
        {"empty", "", WARPFIELD, 124, "ended after --seconds"},
        {"missing", "missing", WARPFIELD, 125, "TMPDIR names " + (dir / "missing") + ", which is not a folder"},
        {"a_run_that_cannot_start", deep, "/sbin/ldconfig", 125, "is linked statically", {"--speed", "2"}},
    };
    for (const Case &c : cases) {
        const std::string tmpdir = c.tmpdir.empty() ? "" : dir / c.tmpdir;
        std::vector<std::string> command = {"/usr/bin/env", "TMPDIR=" + tmpdir, PANEL_EMU,
                                            "--trace",      "--seconds",        "0.3"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.insert(command.end(), {"--", c.program});
        auto r = run_command(command, 20);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        if (c.status == 125) {
            EXPECT_EQ(r.out, "") << c.name << ": the program never ran";
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir / deep)) << c.name << ": the run left its folder";
    }
}

// A trace that --trace printed has no frame bytes, so a replay of it draws
// none of its frames: the replay says so, naming how many, and a trace
// that --trace FILE wrote plays without a word.
TEST(PanelEmu, AReplayOfAPrintedTraceSaysItsFramesAreMissing)
{
    TempDir dir;
    auto r =
        run_command({PANEL_EMU, "--trace", "--trace", dir / "written.trace", "--seconds", "0.4", "--", WARPFIELD});
    ASSERT_EQ(r.status, 124) << r.err;
    write_file(dir / "printed.trace", r.out);
    std::size_t frames = 0;
    for (const std::string &line : lines_of(r.out))
        frames += line.find(" write 960 pixels=") != std::string::npos;
    ASSERT_GT(frames, 0u) << r.out;
    const struct {
        std::string trace, says;
    } cases[] = {
        {"written.trace", ""},
        {"printed.trace", "panel-emu: " + (dir / "printed.trace") + ": " + std::to_string(frames) +
                              " frame write" + (frames == 1 ? "" : "s") + " without the frame's bytes"},
    };
    for (const auto &c : cases) {
        r = run_command({PANEL_EMU, "--replay", dir / c.trace, "--png", dir / "replayed.png"});
        EXPECT_EQ(r.status, 0) << c.trace << ": " << r.err;
        if (c.says.empty())
            EXPECT_EQ(r.err, "") << c.trace;
        else
            EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << c.trace << ": " << r.err;
    }
}

// A run that shows nothing (its standard output no terminal, no output
// named) still runs and gives the program's status, as a test harness
// wants, and says in one line why nothing is shown; a run with an output
// says nothing of it.
TEST(PanelEmu, ARunThatShowsNothingSaysSoAndStillRuns)
{
    TempDir dir;
    auto r = run_command({PANEL_EMU, "--", "/bin/sh", "-c", "echo ran; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "ran\n");
    EXPECT_EQ(r.err,
              "panel-emu: standard output is no terminal and no --trace, --png, --text, --gif or "
              "--window is given: nothing of the panel is shown (run it in a terminal to watch it)\n");
    r = run_command({PANEL_EMU, "--png", dir / "a.png", "--", "/bin/sh", "-c", "exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
}

// A name that holds what a terminal obeys (an escape sequence, a carriage
// return) reaches the terminal as text: quoted, its control bytes as \xHH.
TEST(PanelEmu, NamesInMessagesAreQuotedWithTheirControlBytesShown)
{
    const std::string name = "a\x1b[2J\rb";
    const std::string quoted = "\"a\\x1b[2J\\x0db\"";
    TempDir dir;
    write_file(dir / name, "garbage\n");
    const struct {
        std::vector<std::string> args;  // after panel-emu
        std::string says;
    } cases[] = {
        {{"--trace", "--", name}, "panel-emu: " + quoted + ": not found on PATH\n"},
        {{"--trace", "--", "/nonexistent/" + name},
         "panel-emu: \"/nonexistent/a\\x1b[2J\\x0db\": No such file or directory\n"},
        {{"--png", "/nonexistent/" + name, "--", WARPFIELD},
         "panel-emu: cannot write \"/nonexistent/a\\x1b[2J\\x0db\": No such file or directory\n"},
        {{"--random", "/nonexistent/" + name, "--", HOMEWARD},
         "panel-emu: --random: cannot read \"/nonexistent/a\\x1b[2J\\x0db\": No such file or directory\n"},
        {{"--" + name}, "panel-emu: unknown option: --a\\x1b[2J\\x0db\n"},
        {{"--replay", dir / name, "--png", dir / "out.png"},
         "panel-emu: \"" + dir.path.string() + "/a\\x1b[2J\\x0db\": line 1: not a time stamp: \"garbage\"\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {PANEL_EMU};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult r = run_command(args);
        EXPECT_EQ(r.err.substr(0, c.says.size()), c.says) << c.says;
        EXPECT_EQ(r.err.find_first_of("\x1b\r"), std::string::npos) << r.err;
    }
}

// A program named without a slash is the first regular file on PATH that
// may be run: a folder or a file that may not be run of that name is not it.
TEST(PanelEmu, AProgramIsLookedUpOnPathAsAShellWould)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "folders/warpfield");
    std::filesystem::create_directories(dir / "plain");
    write_file(dir / "plain/warpfield", "#!/bin/sh\nexit 3\n");
    const std::string real = std::filesystem::path(WARPFIELD).parent_path().string();
    auto r = run_command({"/usr/bin/env", "PATH=" + (dir / "folders") + ":" + (dir / "plain") + ":" + real,
                          PANEL_EMU, "--trace", "--seconds", "1", "--", "warpfield"});
    EXPECT_EQ(r.status, 124) << r.err;
    EXPECT_NE(r.out.find("write 960"), std::string::npos) << r.out;

    r = run_command({"/usr/bin/env", "PATH=" + (dir / "folders") + ":" + (dir / "plain"), PANEL_EMU, "--trace",
                     "--", "warpfield"});
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.err, "panel-emu: warpfield: not found on PATH\n");

    // A program of the folder panel-emu runs in is named ./NAME, as in a
    // shell; the message says so.
    std::filesystem::create_directories(dir / "here");
    write_file(dir / "here/warpfield", "#!/bin/sh\nexit 3\n");
    std::filesystem::permissions(dir / "here/warpfield", std::filesystem::perms::owner_all);
    r = run_command({"/bin/sh", "-c", "cd \"$1\" && PATH=/nowhere exec \"$2\" --trace -- warpfield", "sh",
                     dir / "here", PANEL_EMU});
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.err, "panel-emu: warpfield: not found on PATH; the one in this folder is ./warpfield\n");
}

}  // namespace
