// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Trace lines written and read back: every kind of request, refused or
// not, comes back as the event it was; lines that are no trace lines are
// refused with the reason and where.
#include "command.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// One row of the table below: the event to format and parse, and a name for it. The name ends up
// in the test's own name, so it has to be unique and made of letters, digits and underscores only.
struct Case {
    const char *name;
    emu::Event event;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// The base that the other builders start from. Each of them takes an event by value, changes a
// field or two and returns it, so a table row can nest them. The time is 1234567us, so that both
// the seconds and all six decimals of a line are non-zero unless late() replaces it.
emu::Event event(emu::EventKind kind, emu::Reply reply = {})
{
    emu::Event e;
    e.at = 1234567us;
    e.kind = kind;
    e.reply = reply;
    return e;
}

emu::Event ioctl(unsigned long request, emu::Reply reply = {})
{
    emu::Event e = event(emu::EventKind::ioctl, reply);
    e.request = request;
    return e;
}

emu::Event with_mode(emu::Event e, int mode)
{
    e.mode = mode;
    return e;
}

// The coordinates and value are cut to unsigned char, so only 0 to 255 come through unchanged:
// 200, 255 and 9 do, while 256 would turn into 0.
emu::Event with_pixel(emu::Event e, int x, int y, int v)
{
    e.pixel =
        lcd_pixel{static_cast<unsigned char>(x), static_cast<unsigned char>(y), static_cast<unsigned char>(v)};
    return e;
}

// The length is given apart from the data because the two may differ: a random read that asked for
// 1 byte and got none has length 1 and empty data. The reply is a third number, as in a write of
// 960 bytes of which 480 were taken.
emu::Event with_data(emu::Event e, std::vector<std::uint8_t> data, long length)
{
    e.data = std::move(data);
    e.length = length;
    return e;
}

std::vector<std::uint8_t> a_frame()
{
    std::vector<std::uint8_t> f(PANEL_FRAME_BYTES);
    // Because 37 is odd, i * 37 runs through all 256 byte values before it repeats, so a byte that
    // is lost, swapped or badly written in hex shows up. For example, i = 7 gives 259, which is
    // stored as 3.
    for (std::size_t i = 0; i < f.size(); i++)
        f[i] = static_cast<std::uint8_t>(i * 37);
    return f;
}

// Converting to an unsigned byte keeps the value whether or not char is signed: the \xff in
// awkward_text becomes 255.
std::vector<std::uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

// Holds what could confuse the quoting: quotes, a backslash, line ends, a control byte, a byte
// past ASCII, and " = ", which also stands before a line's result. It must stay defined above
// cases, whose initialiser reads its contents and size.
const std::string awkward_text = "\nLet's \"go\" \\ home = now\x01\xff\r";

emu::Event on(emu::Event e, emu::Node node)
{
    e.node = node;
    return e;
}

// The status is an exit code and a signal. A program that ended by a signal has code -1 and the
// signal's number; one that exited has its code and signal 0.
emu::Event ended(emu::ExitStatus status)
{
    emu::Event e = event(emu::EventKind::exit);
    e.status = status;
    return e;
}

emu::Event with_flags(emu::Event e, std::uint32_t flags)
{
    e.flags = flags;
    return e;
}

// Another call on a node, with its count, offset or request.
emu::Event call(emu::Call which, emu::Node node, long count, emu::Reply reply)
{
    emu::Event e = on(event(emu::EventKind::call, reply), node);
    e.call = which;
    // The length is signed, which lets the same field carry a backward seek of -5.
    e.length = count;
    return e;
}

emu::Event slept(emu::SleepCall which, std::uint64_t seconds, std::uint32_t nanoseconds, int clock = 0)
{
    emu::Event e = event(emu::EventKind::sleep);
    e.sleep = which;
    e.duration = {seconds, nanoseconds};
    e.clock = clock;
    return e;
}

// Takes nanoseconds, so the farthest time in the table still fits: a hundred thousand days are
// 8'640'000'000 s, or 8.64e18 ns, below the 9.22e18 that a signed 64-bit count can hold. The
// 9999999999 s among the refused lines would need about 1e19.
emu::Event late(emu::Event e, std::chrono::nanoseconds at)
{
    e.at = at;
    return e;
}

const Case cases[] = {
    {"open", event(emu::EventKind::open)},
    {"close", event(emu::EventKind::close)},
    {"open_random", on(event(emu::EventKind::open), emu::Node::random)},
    {"close_random", on(event(emu::EventKind::close), emu::Node::random)},
    {"release", event(emu::EventKind::release)},
    {"exit", ended({0, 0})},
    {"exit_status", ended({255, 0})},
    {"exit_signal", ended({-1, SIGKILL})},
    {"exit_realtime_signal", ended({-1, SIGRTMIN + 3})},
    {"at_the_start", late(ioctl(LCD_REQ_CLEAR), 0us)},
    {"after_a_hundred_thousand_days", late(ioctl(LCD_REQ_CLEAR), std::chrono::seconds(8'640'000'000) + 999'999us)},
    {"high_request", ioctl(0xfedcba98, {-1, EINVAL})},
    {"clear", ioctl(LCD_REQ_CLEAR)},
    {"clear_refused", ioctl(LCD_REQ_CLEAR, {-1, EIO})},
    {"mode_bin", with_mode(ioctl(LCD_REQ_MODE), LCD_MODE_BIN)},
    {"mode_text", with_mode(ioctl(LCD_REQ_MODE), LCD_MODE_TEXT)},
    {"mode_unknown", with_mode(ioctl(LCD_REQ_MODE, {-1, EINVAL}), -7)},
    {"mode_unreadable", ioctl(LCD_REQ_MODE, {-1, EFAULT})},
    {"pixel", with_pixel(ioctl(LCD_REQ_PIXEL), 119, 63, 2)},
    {"pixel_off_the_panel", with_pixel(ioctl(LCD_REQ_PIXEL, {-1, EINVAL}), 200, 255, 9)},
    {"unknown_request", ioctl(0xdead, {-1, EINVAL})},
    {"frame", with_data(event(emu::EventKind::write, {960, 0}), a_frame(), 960)},
    {"frame_cut_short", with_data(event(emu::EventKind::write, {480, 0}), a_frame(), 960)},
    {"frame_failed", with_data(event(emu::EventKind::write, {-1, ENOSPC}), a_frame(), 960)},
    {"text", with_data(event(emu::EventKind::write, {static_cast<long>(awkward_text.size()), 0}),
                       bytes_of(awkward_text), static_cast<long>(awkward_text.size()))},
    {"empty_write", with_data(event(emu::EventKind::write, {-1, EINVAL}), {}, 0)},
    {"random", with_data(event(emu::EventKind::random_read, {3, 0}), {0x00, 0x7f, 0xff}, 3)},
    {"random_end_of_data", with_data(event(emu::EventKind::random_read, {0, 0}), {}, 1)},
    {"random_error", with_data(event(emu::EventKind::random_read, {-1, EIO}), {}, 1)},
    {"unnamed_errno", ioctl(LCD_REQ_CLEAR, {-1, 4000})},
    // The open's access mode and flags, as the record numbers them (O_RDWR is
    // 2, O_NONBLOCK bit 7, O_CLOEXEC bit 10).
    {"open_read_write", with_flags(event(emu::EventKind::open), 2)},
    {"open_random_read_only", on(with_flags(event(emu::EventKind::open), 0), emu::Node::random)},
    {"open_with_flags", with_flags(event(emu::EventKind::open), 1 | 1u << 7 | 1u << 10)},
    {"read_of_the_panel", call(emu::Call::read, emu::Node::panel, 1, {-1, EINVAL})},
    {"pwrite_of_the_panel", call(emu::Call::pwrite, emu::Node::panel, 960, {-1, ESPIPE})},
    {"seek_back", call(emu::Call::lseek, emu::Node::panel, -5, {-1, ESPIPE})},
    {"mmap", call(emu::Call::mmap, emu::Node::panel, 4096, {-1, ENODEV})},
    {"write_to_the_random_source", call(emu::Call::write, emu::Node::random, 4, {4, 0})},
    {"sleep", slept(emu::SleepCall::sleep, 10, 0)},
    {"usleep", slept(emu::SleepCall::usleep, 0, 80'000'000)},
    {"long_usleep", slept(emu::SleepCall::usleep, 4294, 967'295'000)},
    {"nanosleep", slept(emu::SleepCall::nanosleep, 1, 500'000'001)},
    {"clock_nanosleep", slept(emu::SleepCall::clock_nanosleep, 0, 250'000'000, 1)},
    {"clock_nanosleep_until", slept(emu::SleepCall::clock_nanosleep_until, 1'798'893'240, 0, 0)},
    // What the driver records that a reader once refused: an open for
    // requests alone (access mode 3, O_ACCMODE), the write of a buffer that
    // could not be read (no bytes in the record), the longest sleep the
    // kernel takes, a sleep on the process's CPU clock (a negative id).
    {"open_for_requests_only", with_flags(event(emu::EventKind::open), 3)},
    {"open_for_requests_only_with_flags", with_flags(event(emu::EventKind::open), 3 | 1u << 10)},
    {"unreadable_text", with_data(event(emu::EventKind::write, {-1, EFAULT}), {}, 5)},
    {"unreadable_frame", with_data(event(emu::EventKind::write, {-1, EFAULT}), {}, 960)},
    {"unreadable_and_read_only", with_data(event(emu::EventKind::write, {-1, EBADF}), {}, 4096)},
    {"the_longest_nanosleep", slept(emu::SleepCall::nanosleep, 9'223'372'036'854'775'807, 999'999'999)},
    {"clock_nanosleep_on_a_cpu_clock", slept(emu::SleepCall::clock_nanosleep, 0, 1'000'000, -6)},
    {"pixel_unreadable", ioctl(LCD_REQ_PIXEL, {-1, EFAULT})},
    {"mode_refused_by_a_fault", with_mode(ioctl(LCD_REQ_MODE, {-1, EIO}), 7)},
    {"writev_refused", call(emu::Call::writev, emu::Node::panel, 960, {-1, EBADF})},
};

// Compares field by field with checks that don't stop the test, so one bad line reports all its
// differences, each with the line itself. The node is compared only for other calls, and the sleep
// fields only for sleeps.
void expect_same(const emu::Event &got, const emu::Event &want, const std::string &line)
{
    EXPECT_EQ(got.at, want.at) << line;
    EXPECT_EQ(got.kind, want.kind) << line;
    EXPECT_EQ(got.request, want.request) << line;
    EXPECT_EQ(got.mode, want.mode) << line;
    EXPECT_EQ(got.pixel.has_value(), want.pixel.has_value()) << line;
    // The line above already reports a pixel that is on one side only; reading through an empty
    // optional here would be undefined.
    if (got.pixel && want.pixel) {
        EXPECT_EQ(got.pixel->x, want.pixel->x) << line;
        EXPECT_EQ(got.pixel->y, want.pixel->y) << line;
        EXPECT_EQ(got.pixel->v, want.pixel->v) << line;
    }
    EXPECT_EQ(got.length, want.length) << line;
    EXPECT_EQ(got.data, want.data) << line;
    EXPECT_EQ(got.reply.result, want.reply.result) << line;
    EXPECT_EQ(got.reply.error, want.reply.error) << line;
    EXPECT_EQ(got.flags, want.flags) << line;
    if (want.kind == emu::EventKind::call) {
        EXPECT_EQ(got.call, want.call) << line;
        EXPECT_EQ(got.node, want.node) << line;
    }
    if (want.kind == emu::EventKind::sleep) {
        EXPECT_EQ(got.sleep, want.sleep) << line;
        EXPECT_EQ(got.duration, want.duration) << line;
        EXPECT_EQ(got.clock, want.clock) << line;
    }
}

class TraceLines : public testing::TestWithParam<Case> {};

TEST_P(TraceLines, ReadBackAsTheEventTheyShow)
{
    const emu::Event &e = GetParam().event;
    // With true, a frame's line carries all its bytes; without it they are left out, and the data
    // could not be compared.
    const std::string line = emu::format_event(e, true);
    const emu::Event back = emu::parse_event(line);
    expect_same(back, e, line);
    // Formatting the parsed event again must give the same text, which also catches differences in
    // fields that expect_same does not compare, as far as the line shows them.
    EXPECT_EQ(emu::format_event(back, true), line);
}

INSTANTIATE_TEST_SUITE_P(Events, TraceLines, testing::ValuesIn(cases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(Trace, AFrameLineWithoutItsBytesKeepsEverythingElse)
{
    const emu::Event frame = with_data(event(emu::EventKind::write, {960, 0}), a_frame(), 960);
    const std::string line = emu::format_event(frame);
    EXPECT_EQ(line.find("frame="), std::string::npos) << line;
    emu::Event without = frame;
    // Only the bytes are expected to be gone: the length of 960 and the reply must still come back
    // from the line.
    without.data.clear();
    expect_same(emu::parse_event(line), without, line);
}

TEST(Trace, ATraceReadsBackLineByLine)
{
    // In the order of their times, as a trace has them, and the exit last.
    std::vector<Case> run;
    std::copy_if(std::begin(cases), std::end(cases), std::back_inserter(run),
                 [](const Case &c) { return c.event.kind != emu::EventKind::exit; });
    std::stable_sort(run.begin(), run.end(), [](const Case &a, const Case &b) { return a.event.at < b.event.at; });
    run.push_back({"exit", late(ended({-1, SIGTERM}), run.back().event.at)});
    std::string text;
    for (const Case &c : run)
        text += emu::format_event(c.event, true) + "\n";
    std::istringstream in(text + "\n");
    const std::vector<emu::Event> events = emu::parse_trace(in);
    ASSERT_EQ(events.size(), run.size());
    for (std::size_t i = 0; i < events.size(); i++)
        expect_same(events[i], run[i].event, run[i].name);
}

TEST(Trace, LinesThatAreNoTraceLinesAreRefused)
{
    const std::string frame =
        emu::format_event(with_data(event(emu::EventKind::write, {960, 0}), a_frame(), 960), true);
    for (const std::string &bad : {
             std::string("open /dev/vesk/lcd0"),                       // no time
             std::string("0.5 open /dev/vesk/lcd0"),                   // not six decimals
             std::string("0.500000 open /dev/vesk/lcd1"),              // another node
             std::string("0.500000 open /dev/vesk/lcd0 = 0"),          // an open has no result
             std::string("0.500000 ioctl LCD_REQ_MODE LCD_MODE_BIN"),  // no result
             std::string("0.500000 ioctl LCD_REQ_BOGUS = 0"),
             std::string("0.500000 ioctl LCD_REQ_PIXEL x=1 y=2 = 0"),
             std::string("0.500000 ioctl LCD_REQ_PIXEL x=1 y=2 v=256 = 0"),
             std::string("0.500000 ioctl LCD_REQ_CLEAR = -1 ENOTANERROR"),
             std::string("0.500000 ioctl LCD_REQ_CLEAR = -1"),
             std::string("0.500000 ioctl LCD_REQ_CLEAR = zero"),
             std::string("0.500000 write 3 \"ab\" = 3"),    // shorter than the write
             std::string("0.500000 write 2 \"a\\q\" = 2"),  // no such escape
             std::string("0.500000 write 960 pixels=3 frame=00 = 960"),
             std::string("0.500000 blink = 0"),
             std::string("-0.500000 ioctl LCD_REQ_CLEAR = 0"),  // a time before the start
             std::string("+0.500000 ioctl LCD_REQ_CLEAR = 0"),
             std::string("0.-50000 ioctl LCD_REQ_CLEAR = 0"),
             std::string("9999999999.000000 ioctl LCD_REQ_CLEAR = 0"),  // past the clock's range
             std::string("99999999999999999999999.000000 ioctl LCD_REQ_CLEAR = 0"),
             std::string("0.500000 ioctl 0x-5 = -1 EINVAL"),
             std::string("0.500000 ioctl 0x1ffffffffffffffff = -1 EINVAL"),
             std::string("0.500000 ioctl LCD_REQ_MODE 99999999999 = -1 EINVAL"),
             std::string("0.500000 ioctl LCD_REQ_PIXEL x=+1 y=2 v=2 = 0"),
             std::string("0.500000 ioctl LCD_REQ_CLEAR = +0"),
             std::string("0.500000 ioctl LCD_REQ_CLEAR = 99999999999999999999"),
             std::string("0.500000 write -5 \"\" = -1 EINVAL"),
             std::string("0.500000 write 1 \"\\x4\" = 1"),  // an escape cut short
             std::string("0.500000 write 1 \"\\x-1\" = 1"),
             std::string("0.500000 write 2 \"ab\" = 3"),  // took more than it was given
             std::string("0.500000 write 960 pixels=-3 = 960"),
             std::string("0.500000 read /dev/urandom 1 1ff = 1"),
             std::string("0.500000 read /dev/urandom 1 -1 = 1"),
             std::string("0.500000 read /dev/urandom 2 01 = 2"),  // fewer bytes than it says
             std::string("0.500000 read /dev/urandom 1 01 = -1 EIO"),
             std::string("0.500000 read /dev/random 1 01 = 1"),
             std::string("0.500000 close /dev/vesk/lcd0 = 0"),
             std::string("0.500000 release /dev/tty"),
             std::string("0.500000 exit"),
             std::string("0.500000 exit 256"),
             std::string("0.500000 exit -1"),
             std::string("0.500000 exit SIG0"),
             std::string("0.500000 exit SIGNOTHING"),
             std::string("0.500000 exit 0 = 0"),
             std::string("0.500000 open /dev/vesk/lcd0 O_RDWR|O_RDONLY"),  // two access modes
             std::string("0.500000 open /dev/vesk/lcd0 O_CLOEXEC"),        // none
             std::string("0.500000 open /dev/vesk/lcd0 O_SHOUT"),
             std::string("0.500000 lseek /dev/vesk/lcd0 = -1 ESPIPE"),  // no offset
             std::string("0.500000 mmap /dev/tty 4096 = -1 ENODEV"),
             std::string("0.500000 usleep 80000 = 0"),  // a sleep has no result
             std::string("0.500000 usleep -1"),
             std::string("0.500000 nanosleep 0.08"),                           // not nine decimals
             std::string("0.500000 nanosleep 9223372036854775808.000000000"),  // past a time_t's seconds
             std::string("0.500000 write 5 \"\" = 5"),                         // taken, but its bytes not shown
             std::string("0.500000 clock_nanosleep CLOCK_MONOTONIC"),
             frame.substr(0, frame.find(" frame=")) + " frame=" + std::string(1920, '0') +
                 " = 960",  // pixels differ
             // What no driver does: take a mode that is none, a pixel off
             // the panel, a request it does not know; answer an ioctl with
             // more than 0, fail without -1 and its error; take a write
             // whose bytes it never had.
             std::string("0.500000 ioctl LCD_REQ_MODE 7 = 0"),
             std::string("0.500000 ioctl LCD_REQ_MODE = 0"),
             std::string("0.500000 ioctl LCD_REQ_PIXEL x=120 y=0 v=1 = 0"),
             std::string("0.500000 ioctl LCD_REQ_PIXEL x=0 y=64 v=1 = 0"),
             std::string("0.500000 ioctl LCD_REQ_PIXEL x=0 y=0 v=3 = 0"),
             std::string("0.500000 ioctl LCD_REQ_PIXEL = 0"),
             std::string("0.500000 ioctl 0x1234 = 0"),
             std::string("0.500000 ioctl LCD_REQ_CLEAR = 1"),
             std::string("0.500000 ioctl LCD_REQ_CLEAR 1 = 0"),
             std::string("0.500000 ioctl LCD_REQ_MODE x=1 y=2 v=1 = 0"),
             std::string("0.500000 ioctl LCD_REQ_CLEAR = -2 EIO"),
             std::string("0.500000 ioctl LCD_REQ_CLEAR = -1 0"),
             std::string("0.500000 write 960 pixels=7681 = 960"),
             std::string("0.500000 write 3 \"\" = 3"),
             std::string("0.500000 nanosleep 9223372036854775807.1000000000"),
         })
        EXPECT_THROW(emu::parse_event(bad), emu::TraceError) << bad;
}

TEST(Trace, AnErrorNamesItsLine)
{
    std::istringstream in("0.000001 open /dev/vesk/lcd0\n0.000002 ioctl LCD_REQ_CLEAR = 0\n0.000003 nonsense\n");
    try {
        emu::parse_trace(in);
        FAIL() << "the third line is no trace line";
    } catch (const emu::TraceError &e) {
        EXPECT_EQ(std::string(e.what()).substr(0, 7), "line 3:") << e.what();
    }
}

// A source that never ends and has no line ends, such as a device or a
// file of zeros: it counts what was taken from it.
class Endless : public std::streambuf {
public:
    // The blocks handed out, less what is still unread in the current one: after two blocks with
    // 10 characters left, 8192 - 10 = 8182. Before the first read both pointers are null and the
    // result is 0.
    std::size_t taken() const { return blocks_ * sizeof block_ - static_cast<std::size_t>(egptr() - gptr()); }

protected:
    // Called when the current block is used up. It makes the whole block readable again and
    // returns its first character without consuming it, and it never reports an end, so only the
    // reader's own limit can stop the reading.
    int_type underflow() override
    {
        std::fill(std::begin(block_), std::end(block_), '0');
        setg(block_, block_, block_ + sizeof block_);
        // Adding a block here matches the full unread block just set up, so taken() is the same
        // before and after a refill.
        blocks_++;
        return traits_type::to_int_type(block_[0]);
    }

private:
    char block_[4096] = {};
    std::size_t blocks_ = 0;
};

// A frame's line is its bytes in hex, the high digit of each byte first,
// and the count of its drawn pixels: lines that traces written by any
// panel-emu have, worked out by hand.
TEST(Trace, AFrameLineHasItsBytesInHexAndItsPixelsCounted)
{
    const auto frame_line = [](const std::string &digits, int pixels) {
        return "1.234567 write 960 pixels=" + std::to_string(pixels) + " frame=" + digits + " = 960";
    };
    const auto frame_of = [](std::vector<std::uint8_t> start, std::uint8_t rest) {
        start.resize(PANEL_FRAME_BYTES, rest);
        return start;
    };
    const auto times = [](const std::string &digits, std::size_t n) {
        std::string s;
        while (n--)
            s += digits;
        return s;
    };
    const struct {
        const char *name;
        std::vector<std::uint8_t> frame;
        std::string digits;
        int pixels;
    } frames[] = {
        {"blank", frame_of({}, 0x00), times("00", 960), 0},
        {"every_pixel", frame_of({}, 0xff), times("ff", 960), 7680},
        {"a_pixel_a_byte", frame_of({}, 0x10), times("10", 960), 960},
        {"a_few_first", frame_of({0x01, 0xa5, 0xf0}, 0x00), "01a5f0" + times("00", 957), 9},
    };
    for (const auto &c : frames) {
        emu::Event e = with_data(event(emu::EventKind::write, {960, 0}), c.frame, 960);
        EXPECT_EQ(emu::format_event(e, true), frame_line(c.digits, c.pixels)) << c.name;
        EXPECT_EQ(emu::parse_event(frame_line(c.digits, c.pixels)).data, c.frame) << c.name;
        // Digits in capitals, as a hand edit may leave them, read the same.
        std::string capitals = c.digits;
        std::transform(capitals.begin(), capitals.end(), capitals.begin(),
                       [](char d) { return static_cast<char>(std::toupper(static_cast<unsigned char>(d))); });
        EXPECT_EQ(emu::parse_event(frame_line(capitals, c.pixels)).data, c.frame) << c.name;
    }
    std::string not_hex = times("00", 960);
    not_hex[1001] = 'g';
    EXPECT_THROW(emu::parse_event(frame_line(not_hex, 0)), emu::TraceError);
}

// A source that gives its bytes a few at a time, as a pipe does while its
// writer writes, and fails when asked for more than it has been given.
class Trickle : public std::streambuf {
public:
    Trickle(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece), given_(text_.size()) {}
    // The source has been given its bytes up to `end` only.
    void given_up_to(std::size_t end) { given_ = std::min(end, text_.size()); }

protected:
    // What is ready as a pipe tells it: the bytes given and not yet taken,
    // -1 at the end.
    std::streamsize showmanyc() override
    {
        if (next_ == text_.size())
            return -1;
        return static_cast<std::streamsize>(given_ - next_);
    }
    int_type underflow() override
    {
        if (next_ == text_.size())
            return traits_type::eof();
        if (next_ == given_)
            throw std::runtime_error("asked for bytes that have not come yet");
        const std::size_t end = std::min(next_ + piece_, given_);
        setg(text_.data() + next_, text_.data() + next_, text_.data() + end);
        next_ = end;
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t given_;
    std::size_t next_ = 0;
};

TEST(Trace, ATraceThatComesInPiecesReadsBackTheSame)
{
    // Every kind of line but the exit, in time order, and then one exit,
    // since a trace ends there.
    std::vector<Case> run;
    std::copy_if(std::begin(cases), std::end(cases), std::back_inserter(run),
                 [](const Case &c) { return c.event.kind != emu::EventKind::exit; });
    std::stable_sort(run.begin(), run.end(), [](const Case &a, const Case &b) { return a.event.at < b.event.at; });
    const auto exit = std::find_if(std::begin(cases), std::end(cases),
                                   [](const Case &c) { return c.event.kind == emu::EventKind::exit; });
    ASSERT_NE(exit, std::end(cases));
    run.push_back(*exit);
    run.back().event.at = std::max(run.back().event.at, run[run.size() - 2].event.at);
    std::string text;
    for (const Case &c : run)
        text += emu::format_event(c.event, true) + "\r\n";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{5000}}) {
        Trickle source(text, piece);
        std::istream in(&source);
        const std::vector<emu::Event> events = emu::parse_trace(in);
        ASSERT_EQ(events.size(), run.size()) << "pieces of " << piece;
        for (std::size_t i = 0; i < events.size(); i++)
            expect_same(events[i], run[i].event,
                        std::string(run[i].name) + ", pieces of " + std::to_string(piece));
    }
}

// A replay of a trace that is still being written plays each line as soon
// as its end has come, without waiting for the next.
TEST(Trace, ALineIsGivenOnceItsEndHasCome)
{
    const std::string first = "0.000001 open /dev/vesk/lcd0\n", second = "0.000002 ioctl LCD_REQ_CLEAR = 0\n";
    Trickle source(first + second, 4096);
    source.given_up_to(first.size() + 10);
    std::istream in(&source);
    emu::TraceReader reader(in);
    const std::optional<emu::Event> opened = reader.next();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, emu::EventKind::open);
    EXPECT_THROW(reader.next(), std::runtime_error) << "the second line has not come";
}

// A reader of a pipe that waits for it elsewhere asks first whether a line
// has come, which never waits for what has not come.
TEST(Trace, ReadyTellsWhetherALineHasComeWithoutWaitingForIt)
{
    const std::string first = "0.000001 open /dev/vesk/lcd0\n", second = "0.000002 ioctl LCD_REQ_CLEAR = 0\n";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        Trickle source(first + second, piece);
        std::istream in(&source);
        emu::TraceReader reader(in);
        source.given_up_to(10);
        EXPECT_FALSE(reader.ready()) << "a piece of the first line, pieces of " << piece;
        source.given_up_to(first.size() + 10);
        ASSERT_TRUE(reader.ready()) << "pieces of " << piece;
        ASSERT_TRUE(reader.next());
        EXPECT_FALSE(reader.ready()) << "a piece of the second line, pieces of " << piece;
        source.given_up_to(first.size() + second.size());
        ASSERT_TRUE(reader.ready()) << "pieces of " << piece;
        const std::optional<emu::Event> cleared = reader.next();
        ASSERT_TRUE(cleared);
        EXPECT_EQ(cleared->kind, emu::EventKind::ioctl);
        EXPECT_TRUE(reader.ready()) << "the end, pieces of " << piece;
        EXPECT_FALSE(reader.next());
    }
}

// What the reader throws for a text, or "" when it reads it all.
std::string refusal(const std::string &text)
{
    std::istringstream in(text);
    try {
        emu::parse_trace(in);
    } catch (const emu::TraceError &e) {
        // The message is copied into the returned string while the exception still exists.
        // Exceptions of other types are not caught, so they fail the calling test.
        return e.what();
    }
    return "";
}

TEST(Trace, ALineIsReadNoFurtherThanTheLongestALineMayBe)
{
    Endless zeros;
    std::istream in(&zeros);
    emu::TraceReader reader(in);
    try {
        reader.next();
        FAIL() << "an endless line was read";
    } catch (const emu::TraceError &e) {
        const std::string why = e.what();
        // With a start position of 0, rfind can match only at the beginning, so 0 means that the
        // message starts with this text.
        EXPECT_EQ(why.rfind("line 1: longer than 1048576 bytes", 0), 0u) << why;
        EXPECT_LT(why.size(), 200u) << "the line is quoted whole";
    }
    // The shift binds tighter than the |, so the bound is 1048577: the longest line and the one
    // byte more that shows it to be too long.
    EXPECT_LE(zeros.taken(), std::size_t{1} << 20 | 1);

    // The longest line there may be, and one byte more: a text write padded
    // to that length.
    const auto text_write = [](std::size_t length) {
        const std::string head = "0.000001 write ", tail = " = 0";
        for (std::size_t n = 1;; n++) {
            const std::string count = std::to_string(n);
            // The 3 is the space before the quoted text and its two quotes. Head and tail are 15
            // and 4 characters, so the line has 22 + digits + n: for 1048576 that gives n =
            // 1048547, which has 7 digits.
            const std::size_t line = head.size() + count.size() + 3 + n + tail.size();
            if (line == length)
                return head + count + " \"" + std::string(n, 'a') + "\"" + tail + "\n";
            // Some lengths can't be made, because the count gains a digit as n grows: n = 9 gives
            // 32 characters and n = 10 gives 34, so 33 is passed over and the result is empty.
            if (line > length)
                return std::string();
        }
    };
    const std::string longest = text_write(std::size_t{1} << 20), longer = text_write((std::size_t{1} << 20) + 1);
    // The size includes the newline, which does not count towards the limit. This also stops the
    // test if no text of that length could be made.
    ASSERT_EQ(longest.size(), (std::size_t{1} << 20) + 1);
    EXPECT_EQ(refusal(longest), "");
    EXPECT_EQ(refusal(longer).rfind("line 1: longer than", 0), 0u) << refusal(longer).substr(0, 100);
}

// A bad line is quoted short, and what a terminal would take for a
// command (an escape, a carriage return) is shown as bytes.
TEST(Trace, ABadLineIsQuotedShortWithItsControlBytesShown)
{
    // The first line is wrong from its first byte; the second is a good line with the escape after
    // its result. Both go on for 300'000 more characters, which the message must not repeat.
    for (const std::string &line : {"\x1b[2J\x1b]0;title\a\r" + std::string(300'000, 'x'),
                                    "0.000001 ioctl LCD_REQ_CLEAR = 0 \x1b[2J" + std::string(300'000, 'x')}) {
        const std::string why = refusal(line + "\n");
        EXPECT_LT(why.size(), 160u) << why.substr(0, 300);
        EXPECT_NE(why.find("\\x1b[2J"), std::string::npos) << why.substr(0, 300);
        // The range is printable ASCII, from the space to the tilde. Bytes from 0x80 up fail it
        // however char is signed: they are either negative or above 0x7f.
        EXPECT_TRUE(std::all_of(why.begin(), why.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
            << "control bytes in the message";
    }
}

// Two traces joined, or one edited by hand, go back in time: the replay
// would play the second at the wrong moments.
TEST(Trace, TimesThatGoBackAreRefusedWithTheirLine)
{
    EXPECT_EQ(refusal("0.500000 ioctl LCD_REQ_CLEAR = 0\n\n0.400000 ioctl LCD_REQ_CLEAR = 0\n"),
              "line 3: its time, 0.400000, is before line 1's, 0.500000: a trace's times never go back");
    EXPECT_EQ(refusal("0.500000 ioctl LCD_REQ_CLEAR = 0\n0.500000 ioctl LCD_REQ_CLEAR = 0\n"
                      "7.000000 exit 0\n"),
              "")
        << "the same time twice, then later";
}

// A trace ends at the program's exit: what follows it was added by hand.
TEST(Trace, ALineAfterTheExitIsRefusedWithItsLine)
{
    EXPECT_EQ(refusal("0.100000 exit 0\n\n0.200000 release /dev/vesk/lcd0\n"),
              "line 3: after the exit on line 1: a trace ends at the program's exit");
    EXPECT_EQ(refusal("0.100000 release /dev/vesk/lcd0\n0.100000 exit SIGTERM\n\n"), "");
}

// The examples of panel-emu-trace(5), as a reader of the page sees and
// copies them, are lines that panel-emu writes.
TEST(Trace, TheDocumentedExamplesReadBack)
{
    const CommandResult page = run_command({GROFF, "-man", "-Tutf8", "-P-cbou", TRACE_PAGE});
    ASSERT_EQ(page.status, 0) << GROFF << " " << TRACE_PAGE << ": " << page.err;
    // Example lines are indented and start with a time of six decimals.
    const std::regex example_line(R"(^ +([0-9]+\.[0-9]{6} .*)$)");
    std::size_t examples = 0;
    for (const std::string &line : lines_of(page.out)) {
        std::smatch example;
        if (!std::regex_match(line, example, example_line))
            continue;
        EXPECT_NO_THROW(emu::parse_event(example[1].str())) << example[1];
        examples++;
    }
    EXPECT_GE(examples, 12u) << "every kind of line has an example";
}

}  // namespace
