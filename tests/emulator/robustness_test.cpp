// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The emulated panel under a client that misbehaves (rogue_client.cpp):
// each call gets what the box's kernel and the panel's driver give it,
// every call that reaches the panel is recorded, and the panel still takes
// a proper frame afterwards. The answers and the record are written out by
// hand; a sleep's return value is the C library's, from the same client run
// without panel-emu.
//
// One table, three ways: the host's client on the host's front end; a box
// target's (the one PANEL_TEST_ROGUE_CLIENT names) under qemu-user on the
// same front end; and a booted box (panel-emu --boot), whose kernel is a
// box's own (PANEL_TEST_BOOT_ROGUE_CLIENT). The replies are the same three
// ways; the record too, but for the few lines that a way cannot see
// (recorded_by()).
#include "booted.h"
#include "command.h"
#include "launch.h"
#include "machine.h"
#include "session.h"
#include "temp_file.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace {

using namespace std::chrono_literals;

struct RogueCase {
    const char *name;
    std::vector<std::string> replies;   // what the client's calls returned, in order
    std::vector<std::string> recorded;  // the emulator's record of them, without times, up to the exit
    // It runs itself again with an exec: under qemu-user, with no
    // binfmt_misc to run a box program from a box program, it cannot.
    bool execs = false;
    // Two processes at once: their requests come in any order.
    bool any_order = false;
    // It leaves a daemon, which says "daemon PID" first: the end of the
    // session ends it too.
    bool daemon = false;
    // The program's clock and pauses, as --speed makes them.
    std::optional<std::string> fake_time = std::nullopt;
    // It sleeps for good: the session ends it once the sleep is recorded.
    bool stopped = false;
    // What it says first is what the C library says: the replies begin
    // with the same client's, run without panel-emu.
    bool plain = false;
    // "/dev/urandom" gives these bytes.
    std::optional<std::vector<std::uint8_t>> random = std::nullopt;
    // Why it is not run under qemu-user, or in a booted box, if it is not.
    const char *not_under_qemu = nullptr;
    const char *not_in_a_box = nullptr;
};

const std::string opened = "open /dev/vesk/lcd0 O_RDWR";
const std::string graphics = "ioctl LCD_REQ_MODE LCD_MODE_BIN = 0";
const std::string text_mode = "ioctl LCD_REQ_MODE LCD_MODE_TEXT = 0";
const std::string proper_frame = "write 960 pixels=3840 = 960";
const std::string closed = "close /dev/vesk/lcd0";

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> times(std::size_t n, const std::string &line)
{
    return std::vector<std::string>(n, line);
}

// The client's replies: the case's, then those of the well-formed end.
std::vector<std::string> replies(std::vector<std::string> own) { return plus(std::move(own), {"0 -", "960 -"}); }

// The record: the open, the case's, then the well-formed end and the close.
std::vector<std::string> record(const std::vector<std::string> &own)
{
    return plus(plus({opened}, own), {graphics, proper_frame, closed});
}

const RogueCase cases[] = {
    {"unknown-requests", replies({"-1 EINVAL", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL"}),
     record({"ioctl 0x1234 = -1 EINVAL", "ioctl 0x0 = -1 EINVAL", "ioctl 0xffffffff = -1 EINVAL",
             "ioctl 0x11015 = -1 EINVAL"})},
    {"bad-values", replies({"-1 EINVAL", "-1 EINVAL", "0 -", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL"}),
     record({"ioctl LCD_REQ_MODE 2 = -1 EINVAL", "ioctl LCD_REQ_MODE -1 = -1 EINVAL", graphics,
             "ioctl LCD_REQ_PIXEL x=120 y=0 v=1 = -1 EINVAL", "ioctl LCD_REQ_PIXEL x=0 y=64 v=1 = -1 EINVAL",
             "ioctl LCD_REQ_PIXEL x=0 y=0 v=3 = -1 EINVAL"})},
    // A write of nothing reaches no driver: the kernel's write_iter answers
    // 0 itself.
    {"wrong-lengths", replies({"0 -", "0 -", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL"}),
     record({graphics, "write 1 \"U\" = -1 EINVAL", "write 959 = -1 EINVAL", "write 961 = -1 EINVAL",
             "write 4096 = -1 EINVAL"})},
    {"text-in-graphics-mode", replies({"0 -", "-1 EINVAL"}),
     record({graphics, "write 6 \"hello\\n\" = -1 EINVAL"})},
    // Memory the client cannot read: the panel answers EFAULT, changes
    // nothing, and the client goes on. Only the PC's front end records it:
    // qemu-user and a booted box's kernel refuse it before any driver.
    {"null-mode", replies({"-1 EFAULT"}), record({"ioctl LCD_REQ_MODE = -1 EFAULT"})},
    {"wild-mode", replies({"-1 EFAULT"}), record({"ioctl LCD_REQ_MODE = -1 EFAULT"})},
    {"wild-pixel", replies({"0 -", "-1 EFAULT"}), record({graphics, "ioctl LCD_REQ_PIXEL = -1 EFAULT"})},
    {"null-frame", replies({"0 -", "-1 EFAULT"}), record({graphics, "write 960 pixels=0 = -1 EFAULT"})},
    {"wild-frame", replies({"0 -", "-1 EFAULT"}), record({graphics, "write 960 pixels=0 = -1 EFAULT"})},
    // A descriptor opened for the other direction: the kernel refuses before
    // the driver sees the call; a request needs no access mode. The front
    // end records the refusal, which a booted box's kernel keeps to itself.
    {"read-only", replies({"0 -", "-1 EBADF", "0 -"}),
     record({"open /dev/vesk/lcd0 O_RDONLY", graphics, "write 960 pixels=3840 = -1 EBADF", closed})},
    {"write-only", replies({"-1 EBADF", "0 -", "960 -", "1 -", "0 -"}),
     record({"open /dev/vesk/lcd0 O_WRONLY", "read /dev/vesk/lcd0 1 = -1 EBADF", graphics, proper_frame, closed})},
    // Nothing to read (the driver's EINVAL), a readv and a pread as a read;
    // a pwrite as a write, wherever it is; a seek that goes nowhere (0), and
    // no mapping (the kernel's ENODEV, recorded by no driver).
    {"read-seek-map", replies({"-1 EINVAL", "-1 EINVAL", "-1 EINVAL", "960 -", "0 -", "-1 ENODEV"}),
     record({"read /dev/vesk/lcd0 1 = -1 EINVAL", "read /dev/vesk/lcd0 1 = -1 EINVAL",
             "read /dev/vesk/lcd0 1 = -1 EINVAL", proper_frame})},
    // A writev's segments come to the driver as one write of them all, in
    // their order: a frame and three bytes more are refused, two halves are
    // a frame, and a text's four segments (one of them empty) one text.
    {"writev", replies({"0 -", "-1 EINVAL", "960 -", "0 -", "9 -"}),
     record({graphics, "write 963 = -1 EINVAL", proper_frame, text_mode, "write 9 \"abcdefghi\" = 9"})},
    // The child's frame, then the parent's; the child's end releases nothing.
    {"fork", replies({"0 -", "960 -", "960 -"}), record({graphics, "write 960 pixels=7680 = 960", proper_frame})},
    // Opened close-on-exec: the kernel keeps that for the descriptor, and
    // the driver's file has none of it.
    {"many-descriptors", replies({"100 -", "100 -"}), record(plus(times(100, opened), times(100, closed)))},
    {"duplicates", replies({"0 -", "0 -", "0 -", "960 -", "50 -", "960 -", "0 -", "0 -", "0 -", "0 -"}),
     record({graphics, proper_frame, proper_frame, opened, closed})},
    {"threads", replies({"0 -", "100 -"}), record(plus({graphics}, times(100, proper_frame)))},
    // The program it becomes writes on the descriptor it has from before,
    // and its end releases it.
    {"exec", {"0 -", "960 -"}, {opened, graphics, proper_frame, "release /dev/vesk/lcd0"}, true},
    // The handler's calls wait for the call they came in the middle of.
    {"signal-in-request", replies({"0 -"}), record({})},
    // A child without the C library's fork has a channel of its own: each
    // process gets its own answers.
    {"clone", replies({"0 -", "100 -", "0 -"}),
     record(plus(plus({graphics}, times(100, "write 959 = -1 EINVAL")), times(100, proper_frame))), false, true},
    // A vforked child, which shares its parent's memory, leaves the
    // parent's channel as it was.
    {"vfork", replies({"0 -", "0 -"}), record({graphics, proper_frame})},
    {"daemon", replies({}), record({}), false, false, true},
    // An open before main, before any library's constructor: the front end
    // is there from the program's first call.
    {.name = "early-open",
     .replies = replies({"0 -"}),
     .recorded = plus({opened, graphics, closed}, record({})),
     .not_in_a_box = "it waits for the preload's descriptors, which a box has none of"},

    // What the kernel's own descriptor table keeps. A vforked child's close
    // and dup2 are of its own descriptors: its parent's still write.
    {"vfork-close", replies({"0 -", "960 -", "960 -", "0 -"}), record({graphics, proper_frame, proper_frame})},
    // A descriptor passed over a socket, its sender's closed: the one
    // received writes, and its close is the open's last.
    {"passed", replies({"0 -", "960 -", "0 -"}), record({graphics, opened, proper_frame, closed})},
    // At the program's own descriptor limit, an open of the panel gets the
    // kernel's EMFILE.
    {"low-limit", replies({"0 -", "-1 EMFILE"}), record({opened, closed})},
    {.name = "threads-opening",
     .replies = replies({"100 -"}),
     .recorded = record(plus(plus(times(100, opened), times(100, graphics)), times(100, closed))),
     .any_order = true},
    // The C library's streams: text written when the stream is closed, a
    // pipe at the number that the closed stream's open left. A character
    // device's stream asks the driver whether it is a terminal (TCGETS),
    // which it is not.
    {"stdio", replies({"0 -"}), record({"ioctl TCGETS = -1 EINVAL", "write 9 \"hello 42\\n\" = 9"})},
    {"stdio-then-pipe", replies({"0 -", "3 -", "3 -"}),
     record({"open /dev/vesk/lcd0 O_WRONLY", "ioctl TCGETS = -1 EINVAL", "write 3 \"hi\\n\" = 3", closed})},
    // A shell's `echo hi > /dev/vesk/lcd0`: the shell puts its standard
    // output back over the node's descriptor, its last (a dup2). The
    // driver's file has no O_CREAT or O_TRUNC: the kernel is done with them.
    {.name = "shell",
     .replies = replies({"0 -"}),
     .recorded = record({"open /dev/vesk/lcd0 O_WRONLY", "write 3 \"hi\\n\" = 3", closed}),
     .execs = true},
    // An O_PATH descriptor reaches no driver, and takes no request.
    {"path-only", replies({"-1 EBADF", "0 -", "0 -"}), record({})},
    // What an open of a character device with these flags gets.
    {"open-flags", replies({"-1 ENOTDIR", "-1 EEXIST"}), record({})},
    // Access mode 3 takes requests only.
    {.name = "requests-only",
     .replies = replies({"0 -", "-1 EBADF", "-1 EBADF", "0 -", "0 -"}),
     .recorded = record({"open /dev/vesk/lcd0 O_ACCMODE", "write 960 pixels=3840 = -1 EBADF",
                         "read /dev/vesk/lcd0 1 = -1 EBADF", graphics, closed}),
     .not_under_qemu = "qemu-user's translation of an open has no access mode 3: it opens O_RDONLY"},
    // The node past its end (a folder's path), from its folder's
    // descriptor, through "." and ".." and "//", through a link.
    {"paths", replies({"-1 ENOTDIR", "0 -", "0 -", "0 -"}),
     record({opened, closed, opened, closed, opened, closed})},
    // A character device, readable and writable to poll and to epoll, which
    // watches it and says so at once.
    {"stat-and-poll", replies({"0 -", "0 -", "0 -", "1 -", "0 -"}), record({})},
    // A count past SSIZE_MAX, whose range passes the top of every
    // machine's memory, is refused before any driver sees it.
    {"huge-write", replies({"-1 EFAULT"}), record({})},
    // 300 copies of the descriptor go on to the program this one becomes,
    // which closes them all: the last close is the open's.
    {.name = "inherit-300",
     .replies = {"0 -", "960 -", "301 -"},
     .recorded = {opened, graphics, proper_frame, closed},
     .execs = true},
    {.name = "random-source",
     .replies = replies({"2 -", "0 -", "2 -", "2 -", "-1 ENODEV", "-1 EBADF", "-1 EINVAL", "0 -"}),
     .recorded =
         record({"open /dev/urandom O_RDONLY", "read /dev/urandom 2 01 02 = 2", "read /dev/urandom 2 03 04 = 2",
                 "read /dev/urandom 2 05 06 = 2", "write /dev/urandom 1 = -1 EBADF",
                 "ioctl /dev/urandom 4660 = -1 EINVAL", "close /dev/urandom"}),
     .random = std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}},
    // A child with no environment, and no preload: its frame reaches the
    // panel, its sleep is recorded as the system call it made.
    {.name = "scrubbed-child",
     .replies = replies({"0 -", "960 -", "0 -", "0 -"}),
     .recorded = record({graphics, proper_frame, "clock_nanosleep CLOCK_MONOTONIC 0.001000000"}),
     .execs = true},

    // Sleeps and timers. An interrupted sleep(5) returns what the C library
    // returns, at the program's speed and at twice it; the record has the
    // sleep that the program asked for.
    {.name = "interrupted-sleep",
     .replies = {"0 -", "960 -"},
     .recorded = {"sleep 5", opened, graphics, proper_frame, closed},
     .plain = true},
    {.name = "interrupted-sleep",
     .replies = {"0 -", "960 -"},
     .recorded = {"sleep 5", opened, graphics, proper_frame, closed},
     .fake_time = "+0 x2",
     .plain = true},
    // The longest sleep there is, ended by the run's end.
    {.name = "longest-sleep",
     .replies = {"0 -", "960 -"},
     .recorded = {opened, graphics, proper_frame, "nanosleep 9223372036854775807.999999999",
                  "release /dev/vesk/lcd0"},
     .stopped = true},
    // Sleeps that the C library (a thread's CPU clock) or the kernel refuse
    // are not recorded.
    {"refused-sleeps", replies({"-1 EINVAL", "-1 EINVAL", "-1 EINVAL", "-1 EFAULT"}), record({})},
    // alarm(3) and a setitimer of 2 s, four times as fast: the program's
    // clock sees them take their time.
    {.name = "alarm", .replies = replies({"3 -"}), .recorded = record({}), .fake_time = "+0 x4"},
    {.name = "setitimer", .replies = replies({"2 -"}), .recorded = record({}), .fake_time = "+0 x4"},

    // Processes. A child that stops for good holds nothing up.
    {"stopped-child", replies({"0 -", "960 -", "960 -"}), record({graphics, proper_frame, proper_frame})},
    // Children made by _Fork and by the raw clone while a thread writes.
    {.name = "threaded-children",
     .replies = replies({"0 -", "0 -", "0 -", "50 -"}),
     .recorded = record(plus({graphics}, times(52, proper_frame))),
     .any_order = true},
};

// The client: the host's, or a box target's.
const char *box_client()
{
    const char *named = std::getenv("PANEL_TEST_ROGUE_CLIENT");
    return named && *named ? named : nullptr;
}

std::string client() { return box_client() ? box_client() : ROGUE_CLIENT; }

// A client run without panel-emu: the host's as it is, a box target's
// under its qemu-user with Debian's cross C library.
std::vector<std::string> plain_run(const std::string &client, const std::string &name)
{
    const std::optional<emu::ElfIdentity> elf = emu::read_elf(client);
    const emu::BoxTarget *target = elf ? emu::box_target_of(*elf) : nullptr;
    for (const emu::BuiltTarget &t : emu::built_targets())
        if (target && t.triplet == target->triplet)
            for (const std::string &qemu : t.qemu)
                if (const auto found = emu::on_path(qemu)) {
                    std::vector<std::string> command = {*found, "-L", "/usr/" + t.triplet};
                    command.insert(command.end(), t.qemu_options.begin(), t.qemu_options.end());
                    command.insert(command.end(), {client, name});
                    return command;
                }
    if (target)
        ADD_FAILURE() << "no qemu-user for " << client;
    return {client, name};
}

// A trace line without its time stamp, and a long write without its bytes.
std::string without_time(const emu::Event &e)
{
    std::string line = emu::format_event(e);
    line = line.substr(line.find(' ') + 1);
    if (e.kind == emu::EventKind::write && e.length > 16 && e.length != PANEL_FRAME_BYTES)
        line = "write " + std::to_string(e.length) + line.substr(line.rfind(" = "));
    return line;
}

// A process that has ended: gone, or a zombie that its new parent has not
// reaped yet.
bool ended(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const std::size_t name_end = text.rfind(')');
    return name_end != std::string::npos && text.compare(name_end, 4, ") Z ") == 0;
}

// The ways a case runs.
enum class Way { host, qemu_user, booted };

// Whether a line of a case's record is in the record of a run made `way`.
// Memory of a box program's that cannot be read is refused before
// panel-emu hears of the call, by qemu-user itself or by the box's kernel
// (EFAULT); the box's kernel also refuses a descriptor of the wrong
// direction, or of access mode 3, itself (EBADF), and keeps the program's
// sleeps to itself. Every other line is every way's.
bool recorded_by(Way way, const std::string &line)
{
    const auto refused_with = [&line](const std::string &error) { return line.ends_with(" = -1 " + error); };
    if (way == Way::host)
        return true;
    if (refused_with("EFAULT"))
        return false;
    if (way == Way::qemu_user)
        return true;
    static const std::string sleeps[] = {"sleep ", "usleep ", "nanosleep ", "clock_nanosleep "};
    return !refused_with("EBADF") && std::none_of(std::begin(sleeps), std::end(sleeps),
                                                  [&line](const std::string &s) { return line.starts_with(s); });
}

// A line with the number of TCGETS that the kernel hearing the call
// gives it, which MIPS and PowerPC number their own way: the box's for a
// booted box, the host's otherwise (qemu-user makes a box program's
// request the host's before the host's kernel hears of it).
std::string with_client_numbers(std::string line, Way way, const std::string &client)
{
    const std::string named = "ioctl TCGETS ";
    if (line.rfind(named, 0) != 0)
        return line;
    const std::optional<emu::ElfIdentity> elf = emu::read_elf(way == Way::booted ? client : "/proc/self/exe");
    const std::uint16_t machine = elf ? elf->machine : 0;
    const char *number = machine == EM_MIPS ? "0x540d" : machine == EM_PPC ? "0x402c7413" : "0x5401";
    return "ioctl " + std::string(number) + " " + line.substr(named.size());
}

// A case's record as a run made `way` with `client` has it.
std::vector<std::string> expected_record(const RogueCase &c, Way way, const std::string &client)
{
    std::vector<std::string> expected;
    for (const std::string &line : c.recorded)
        if (recorded_by(way, line))
            expected.push_back(with_client_numbers(line, way, client));
    return expected;
}

// Its replies: the table's, after what the C library said when it says it.
std::vector<std::string> expected_replies(const RogueCase &c, const std::string &client)
{
    std::vector<std::string> replies = c.replies;
    if (c.plain) {
        const std::vector<std::string> own = lines_of(run_command(plain_run(client, c.name), 30).out);
        replies.insert(replies.begin(), own.begin(), own.end());
    }
    return replies;
}

// Where two long records part, for a failure's message: GoogleTest
// shows only their beginnings.
std::string first_difference(const std::vector<std::string> &got, const std::vector<std::string> &want)
{
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        i++;
    const auto at = [](const std::vector<std::string> &lines, std::size_t n) {
        return n < lines.size() ? "\"" + lines[n] + "\"" : std::string("(the end)");
    };
    return "first difference at line " + std::to_string(i) + " of " + std::to_string(got.size()) + " recorded, " +
           std::to_string(want.size()) + " expected: " + at(got, i) + " where " + at(want, i) + " was expected";
}

// Two records compared, in order or, for a case of processes at once, as
// sets of lines.
void expect_record(const RogueCase &c, std::vector<std::string> got, std::vector<std::string> expected)
{
    if (c.any_order) {
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(got, expected) << c.name << ": " << first_difference(got, expected);
}

class Rogue : public testing::TestWithParam<RogueCase> {};

TEST_P(Rogue, GetsWhatAKernelDriverGivesAndEveryCallIsRecorded)
{
    const RogueCase &c = GetParam();
    if (c.execs && box_client())
        GTEST_SKIP() << "a box program's exec of a box program needs binfmt_misc, which qemu-user here has not";
    if (c.not_under_qemu && box_client())
        GTEST_SKIP() << c.not_under_qemu;
    const Way way = box_client() ? Way::qemu_user : Way::host;
    emu::Options o;
    o.command = {client(), c.name};
    o.fake_time = c.fake_time;
    if (c.random)
        o.random = emu::RandomScript{*c.random};
    auto s = std::make_unique<emu::Session>(std::move(o));
    s->start();
    if (c.stopped) {
        ASSERT_TRUE(s->wait_for(
            [](const std::vector<emu::Event> &events) {
                return std::any_of(events.begin(), events.end(),
                                   [](const emu::Event &e) { return e.kind == emu::EventKind::sleep; });
            },
            30s))
            << "its sleep was not recorded";
        EXPECT_EQ(s->stop().signal, SIGTERM);
    } else {
        const auto status = s->wait(30s);
        ASSERT_TRUE(status) << "the client did not end";
        EXPECT_EQ(status->signal, 0) << s->program_stderr();
        EXPECT_EQ(status->code, 0) << s->program_stderr();
    }
    EXPECT_EQ(s->failure(), std::nullopt);
    std::vector<std::string> said = lines_of(s->program_stdout());
    long daemon = 0;
    if (c.daemon) {
        ASSERT_FALSE(said.empty());
        ASSERT_EQ(said[0].rfind("daemon ", 0), 0u) << said[0];
        daemon = std::stol(said[0].substr(7));
        said.erase(said.begin());
    }
    EXPECT_EQ(said, expected_replies(c, client())) << s->program_stderr();

    std::vector<std::string> recorded;
    for (const emu::Event &e : s->events())
        if (e.kind != emu::EventKind::exit)
            recorded.push_back(without_time(e));
    expect_record(c, recorded, expected_record(c, way, client()));
    EXPECT_EQ(s->events().back().kind, emu::EventKind::exit) << "the exit comes last";
    EXPECT_EQ(s->panel().mode, emu::Mode::graphics);
    EXPECT_EQ(s->panel().pixels_set(), 3840) << "the proper frame is shown";
    if (c.daemon) {
        s.reset();
        EXPECT_TRUE(ended(daemon)) << "the daemon outlived the session";
        if (!ended(daemon))
            kill(static_cast<pid_t>(daemon), SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, Rogue, testing::ValuesIn(cases), [](const auto &info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return info.param.fake_time ? name + "_sped_up" : name;
});

// A line that the client's "mark" writes to the panel before each case of
// a booted box, in text mode, as a case of a run of its own finds the
// panel.
const std::string booted_mark = "vesk-case-mark";

// The record of each case, split at the marks: a mark's open, request of
// text mode, write and close.
std::vector<std::vector<std::string>> records_by_case(const std::vector<emu::Event> &events)
{
    std::vector<std::vector<std::string>> split;
    std::vector<std::string> lines;
    for (const emu::Event &e : events)
        if (e.kind != emu::EventKind::exit)
            lines.push_back(without_time(e));
    for (std::size_t i = 0; i < lines.size(); i++) {
        const bool mark =
            i + 3 < lines.size() &&
            lines[i + 2].rfind("write " + std::to_string(booted_mark.size()) + " \"" + booted_mark + "\"", 0) == 0;
        if (mark) {
            split.emplace_back();
            i += 3;
        } else if (!split.empty()) {
            split.back().push_back(lines[i]);
        }
    }
    return split;
}

// The same table on a booted box (panel-emu --boot), whose panel is a CUSE
// device of the box's own kernel: every case in one box, one after another,
// with the target's client that PANEL_TEST_BOOT_ROGUE_CLIENT names.
TEST(Booted, EachCaseOfTheTableGetsTheAnswersOfTheBoxsKernel)
{
    const char *client = std::getenv("PANEL_TEST_BOOT_ROGUE_CLIENT");
    if (!client || !*client)
        GTEST_SKIP() << "PANEL_TEST_BOOT_ROGUE_CLIENT names no box target's client";
    // The cases run from a script of the box's shell, BusyBox.
    const std::optional<std::filesystem::path> kernel = emu::box_kernel_of(client);
    if (!kernel || !std::filesystem::exists(*kernel / "busybox"))
        GTEST_SKIP() << "the box for " << client << " has no BusyBox to run the cases with (Debian 12 has none "
                     << "for big-endian MIPS or PowerPC)";
    ASSERT_TRUE(emu::read_elf(client)) << client << " is no ELF file";
    std::vector<const RogueCase *> run;
    std::optional<emu::RandomScript> random;
    std::string script = "#!/bin/sh\n";
    for (const RogueCase &c : cases) {
        // A box's clock keeps its own pace (no --speed), and a case that
        // sleeps for good would hold up the cases after it.
        if (c.not_in_a_box || c.fake_time || c.stopped)
            continue;
        if (c.random)
            random = emu::RandomScript{*c.random};
        run.push_back(&c);
        script += std::string(client) + " mark " + booted_mark + "\necho '== " + c.name + "'\n" + client + " " +
                  c.name + "\necho \"status $?\"\n";
    }
    TempFile file("cases.sh");
    {
        std::ofstream out(file.path);
        out << script;
    }
    ASSERT_EQ(chmod(file.path.c_str(), 0755), 0);
    emu::Options o;
    o.boot = true;
    o.command = {file.path};
    o.box_files = {client};
    o.random = random;
    emu::Session s(std::move(o));
    s.start();
    const auto status = s.wait(240s);
    ASSERT_TRUE(status) << "the box's cases did not end";
    EXPECT_EQ(s.failure(), std::nullopt);
    EXPECT_EQ(status->code, 0) << s.program_stderr();

    // What each case said, after its "== CASE" line; daemon lines left out.
    std::map<std::string, std::vector<std::string>> said;
    std::string current;
    for (const std::string &line : lines_of(s.program_stdout())) {
        if (line.rfind("== ", 0) == 0)
            current = line.substr(3);
        else if (line.rfind("daemon ", 0) != 0)
            said[current].push_back(line);
    }
    const std::vector<std::vector<std::string>> recorded = records_by_case(s.events());
    ASSERT_EQ(recorded.size(), run.size()) << "one record a case";
    for (std::size_t i = 0; i < run.size(); i++) {
        const RogueCase &c = *run[i];
        std::vector<std::string> replies = expected_replies(c, client);
        replies.push_back("status 0");
        EXPECT_EQ(said[c.name], replies) << c.name;
        expect_record(c, recorded[i], expected_record(c, Way::booted, client));
    }
    EXPECT_EQ(s.panel().mode, emu::Mode::graphics);
    EXPECT_EQ(s.panel().pixels_set(), 3840) << "the proper frame is shown";
}

}  // namespace
