// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The emulated panel under a client that misbehaves (rogue_client.cpp):
// each call gets what a Linux character driver with open, release, write
// and unlocked_ioctl would give it (and the kernel in front of it), every
// call that reaches the panel is recorded, and the panel still takes a
// proper frame afterwards. The answers and the record are written out by
// hand; a sleep's return value is the C library's, from the same client run
// without panel-emu.
//
// The client is the host's build, or the one PANEL_TEST_ROGUE_CLIENT names:
// a box target's, which runs under qemu-user on the same table.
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
    // The record of a box program where it differs: qemu-user refuses a
    // buffer or an argument that it cannot read itself (EFAULT), with no
    // call of the host's, which reaches no driver.
    std::optional<std::vector<std::string>> under_qemu = std::nullopt;
    // ... and its replies, where qemu-user's translation of a call differs.
    std::optional<std::vector<std::string>> replies_under_qemu = std::nullopt;
    // "/dev/urandom" gives these bytes.
    std::optional<std::vector<std::uint8_t>> random = std::nullopt;
};

const std::string opened = "open /dev/vesk/lcd0 O_RDWR";
const std::string graphics = "ioctl LCD_REQ_MODE LCD_MODE_BIN = 0";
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
    {"wrong-lengths", replies({"0 -", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL"}),
     record({graphics, "write 0 \"\" = -1 EINVAL", "write 1 \"U\" = -1 EINVAL", "write 959 = -1 EINVAL",
             "write 961 = -1 EINVAL", "write 4096 = -1 EINVAL"})},
    {"text-in-graphics-mode", replies({"0 -", "-1 EINVAL"}),
     record({graphics, "write 6 \"hello\\n\" = -1 EINVAL"})},
    // Memory the client cannot read: the panel answers EFAULT, changes
    // nothing, and the client goes on.
    {.name = "null-mode",
     .replies = replies({"-1 EFAULT"}),
     .recorded = record({"ioctl LCD_REQ_MODE = -1 EFAULT"}),
     .under_qemu = record({})},
    {.name = "wild-mode",
     .replies = replies({"-1 EFAULT"}),
     .recorded = record({"ioctl LCD_REQ_MODE = -1 EFAULT"}),
     .under_qemu = record({})},
    {.name = "wild-pixel",
     .replies = replies({"0 -", "-1 EFAULT"}),
     .recorded = record({graphics, "ioctl LCD_REQ_PIXEL = -1 EFAULT"}),
     .under_qemu = record({graphics})},
    {.name = "null-frame",
     .replies = replies({"0 -", "-1 EFAULT"}),
     .recorded = record({graphics, "write 960 pixels=0 = -1 EFAULT"}),
     .under_qemu = record({graphics})},
    {.name = "wild-frame",
     .replies = replies({"0 -", "-1 EFAULT"}),
     .recorded = record({graphics, "write 960 pixels=0 = -1 EFAULT"}),
     .under_qemu = record({graphics})},
    // A descriptor opened for the other direction: the kernel refuses before
    // the driver sees the call; a request needs no access mode.
    {"read-only", replies({"0 -", "-1 EBADF", "0 -"}),
     record({"open /dev/vesk/lcd0 O_RDONLY", graphics, "write 960 pixels=3840 = -1 EBADF", closed})},
    {"write-only", replies({"-1 EBADF", "0 -", "960 -", "1 -", "0 -"}),
     record({"open /dev/vesk/lcd0 O_WRONLY", "read /dev/vesk/lcd0 1 = -1 EBADF", graphics, proper_frame, closed})},
    // No read method, opened nonseekable, no mmap method. A positioned
    // call, a seek and a mapping are the kernel's to refuse before any
    // driver sees them, and reach none: they are not recorded.
    {"read-seek-map", replies({"-1 EINVAL", "-1 EINVAL", "-1 ESPIPE", "-1 ESPIPE", "-1 ESPIPE", "-1 ENODEV"}),
     record({"read /dev/vesk/lcd0 1 = -1 EINVAL", "readv /dev/vesk/lcd0 1 = -1 EINVAL"})},
    // One driver write a segment, stopping at the first that fails.
    {"writev", replies({"0 -", "960 -", "-1 EINVAL"}),
     record({graphics, proper_frame, "write 3 \"UUU\" = -1 EINVAL", "write 480 = -1 EINVAL"})},
    // The child's frame, then the parent's; the child's end releases nothing.
    {"fork", replies({"0 -", "960 -", "960 -"}), record({graphics, "write 960 pixels=7680 = 960", proper_frame})},
    {"many-descriptors", replies({"100 -", "100 -"}),
     record(plus(times(100, "open /dev/vesk/lcd0 O_RDWR|O_CLOEXEC"), times(100, closed)))},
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
    {"early-open", replies({"0 -"}), plus({opened, graphics, closed}, record({}))},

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
    // pipe at the number that the closed stream's open left.
    {"stdio", replies({"0 -"}), record({"write 9 \"hello 42\\n\" = 9"})},
    {"stdio-then-pipe", replies({"0 -", "3 -", "3 -"}),
     record({"open /dev/vesk/lcd0 O_WRONLY", "write 3 \"hi\\n\" = 3", closed})},
    // A shell's `echo hi > /dev/vesk/lcd0`: the shell puts its standard
    // output back over the node's descriptor, its last (a dup2).
    {.name = "shell",
     .replies = replies({"0 -"}),
     .recorded = record({"open /dev/vesk/lcd0 O_WRONLY|O_CREAT|O_TRUNC", "write 3 \"hi\\n\" = 3", closed}),
     .execs = true},
    // An O_PATH descriptor reaches no driver, and takes no request.
    {"path-only", replies({"-1 EBADF", "0 -", "0 -"}), record({})},
    // What an open of a character device with these flags gets.
    {"open-flags", replies({"-1 ENOTDIR", "-1 EEXIST"}), record({})},
    // Access mode 3 takes requests only. qemu-user's translation of the
    // open makes it O_RDONLY, which reads (the panel's driver does not).
    {.name = "requests-only",
     .replies = replies({"0 -", "-1 EBADF", "-1 EBADF", "0 -", "0 -"}),
     .recorded = record({"open /dev/vesk/lcd0 O_ACCMODE", "write 960 pixels=3840 = -1 EBADF",
                         "read /dev/vesk/lcd0 1 = -1 EBADF", graphics, closed}),
     .under_qemu = record({"open /dev/vesk/lcd0 O_RDONLY", "write 960 pixels=3840 = -1 EBADF",
                           "read /dev/vesk/lcd0 1 = -1 EINVAL", graphics, closed}),
     .replies_under_qemu = replies({"0 -", "-1 EBADF", "-1 EINVAL", "0 -", "0 -"})},
    // The node past its end (a folder's path), from its folder's
    // descriptor, through "." and ".." and "//", through a link.
    {"paths", replies({"-1 ENOTDIR", "0 -", "0 -", "0 -"}),
     record({opened, closed, opened, closed, opened, closed})},
    // A character device, readable and writable to poll, which epoll
    // refuses to watch: a driver without a poll method.
    {"stat-and-poll", replies({"0 -", "0 -", "-1 EPERM"}), record({})},
    // A count past SSIZE_MAX is refused before any driver sees it.
    {"huge-write", replies({"-1 EFAULT"}), record({})},
    // 300 copies of the descriptor go on to the program this one becomes,
    // which closes them all: the last close is the open's.
    {.name = "inherit-300",
     .replies = {"0 -", "960 -", "301 -"},
     .recorded = {opened, graphics, proper_frame, closed},
     .execs = true},
    {.name = "random-source",
     .replies = replies({"2 -", "0 -", "2 -", "-1 ENODEV", "-1 EBADF", "-1 EINVAL", "0 -"}),
     .recorded =
         record({"open /dev/urandom O_RDONLY", "read /dev/urandom 2 01 02 = 2", "read /dev/urandom 2 03 04 = 2",
                 "write /dev/urandom 1 = -1 EBADF", "ioctl /dev/urandom 4660 = -1 EINVAL", "close /dev/urandom"}),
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

class Rogue : public testing::TestWithParam<RogueCase> {};

TEST_P(Rogue, GetsWhatAKernelDriverGivesAndEveryCallIsRecorded)
{
    const RogueCase &c = GetParam();
    if (c.execs && box_client())
        GTEST_SKIP() << "a box program's exec of a box program needs binfmt_misc, which qemu-user here has not";
    std::vector<std::string> expected_replies =
        box_client() && c.replies_under_qemu ? *c.replies_under_qemu : c.replies;
    if (c.plain) {
        const std::vector<std::string> own = lines_of(run_command(plain_run(client(), c.name), 30).out);
        expected_replies.insert(expected_replies.begin(), own.begin(), own.end());
    }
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
    EXPECT_EQ(said, expected_replies) << s->program_stderr();

    std::vector<std::string> recorded;
    for (const emu::Event &e : s->events())
        if (e.kind != emu::EventKind::exit)
            recorded.push_back(without_time(e));
    std::vector<std::string> expected = box_client() && c.under_qemu ? *c.under_qemu : c.recorded;
    if (c.any_order) {
        std::sort(recorded.begin(), recorded.end());
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(recorded, expected) << first_difference(recorded, expected);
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

// The same table on a booted box (panel-emu --boot), whose kernel answers
// some calls itself before any driver sees them, and whose panel is a CUSE
// device: every case in one box, one after another, with the target's
// client that PANEL_TEST_BOOT_ROGUE_CLIENT names. Where the box differs,
// its row says so below and why; every other row is the table's.
struct BootedRow {
    std::optional<std::vector<std::string>> replies, recorded;
    const char *skipped = nullptr;  // why the case is not run in a box
    // The row holds for boxes of this ELF machine and word size only.
    std::uint16_t machine = 0;
    int word_bits = 0;
};

const std::multimap<std::string, BootedRow> booted_rows = {
    // A write of no bytes never reaches a CUSE device: the kernel's
    // write_iter answers 0 itself.
    {"wrong-lengths",
     {replies({"0 -", "0 -", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL"}),
      record({graphics, "write 1 \"U\" = -1 EINVAL", "write 959 = -1 EINVAL", "write 961 = -1 EINVAL",
              "write 4096 = -1 EINVAL"})}},
    // Memory the client cannot read: the box's kernel answers EFAULT
    // before the driver sees the call, which is not recorded.
    {"null-mode", {std::nullopt, record({})}},
    {"wild-mode", {std::nullopt, record({})}},
    {"wild-pixel", {std::nullopt, record({graphics})}},
    {"null-frame", {std::nullopt, record({graphics})}},
    {"wild-frame", {std::nullopt, record({graphics})}},
    // The wrong direction is the kernel's EBADF, before any driver.
    {"read-only", {std::nullopt, record({"open /dev/vesk/lcd0 O_RDONLY", graphics, closed})}},
    {"write-only", {std::nullopt, record({"open /dev/vesk/lcd0 O_WRONLY", graphics, proper_frame, closed})}},
    // CUSE opens no device nonseekable: a pread reaches it as a read, a
    // pwrite as a write, and its lseek does nothing, successfully.
    {"read-seek-map",
     {replies({"-1 EINVAL", "-1 EINVAL", "-1 EINVAL", "960 -", "0 -", "-1 ENODEV"}),
      record({"read /dev/vesk/lcd0 1 = -1 EINVAL", "read /dev/vesk/lcd0 1 = -1 EINVAL",
              "read /dev/vesk/lcd0 1 = -1 EINVAL", proper_frame})}},
    // CUSE's write_iter takes a writev's segments as one write.
    {"writev",
     {replies({"0 -", "-1 EINVAL", "960 -"}), record({graphics, "write 963 = -1 EINVAL", proper_frame})}},
    // The kernel keeps no O_CLOEXEC in an open's flags: the driver never sees it.
    {"many-descriptors",
     {std::nullopt, record(plus(times(100, "open /dev/vesk/lcd0 O_RDWR"), times(100, closed)))}},
    {"early-open",
     {std::nullopt, std::nullopt, "it waits for the preload's descriptors, which a box has none of"}},
    // The C library asks a stream's character device whether it is a
    // terminal (TCGETS), which the box's kernel leaves to the driver; the
    // host's front end lets the node's terminal answer it, unrecorded.
    {"stdio", {std::nullopt, record({"ioctl TCGETS = -1 EINVAL", "write 9 \"hello 42\\n\" = 9"})}},
    {"stdio-then-pipe",
     {std::nullopt,
      record({"open /dev/vesk/lcd0 O_WRONLY", "ioctl TCGETS = -1 EINVAL", "write 3 \"hi\\n\" = 3", closed})}},
    // FUSE's open hands a device no O_CREAT, O_EXCL, O_NOCTTY, nor an
    // O_TRUNC that the device did not ask for.
    {"shell", {std::nullopt, record({"open /dev/vesk/lcd0 O_WRONLY", "write 3 \"hi\\n\" = 3", closed})}},
    // Access mode 3 neither reads nor writes: the box's kernel refuses both
    // before any driver.
    {"requests-only", {std::nullopt, record({"open /dev/vesk/lcd0 O_ACCMODE", graphics, closed})}},
    {"random-source",
     {std::nullopt,
      record({"open /dev/urandom O_RDONLY", "read /dev/urandom 2 01 02 = 2", "read /dev/urandom 2 03 04 = 2",
              "ioctl /dev/urandom 4660 = -1 EINVAL", "close /dev/urandom"})}},
    // A CUSE device has a poll method (FUSE's), which epoll takes; the
    // panel's driver has none, which epoll refuses (EPERM).
    {"stat-and-poll", {replies({"0 -", "0 -", "0 -"}), std::nullopt}},
    // The program's sleeps are its kernel's.
    {"scrubbed-child", {std::nullopt, record({graphics, proper_frame})}},
    {"interrupted-sleep", {std::nullopt, std::vector<std::string>{opened, graphics, proper_frame, closed}}},
    // 32-bit ARM's user space reaches 3 GiB, so that a count of 2 GiB past
    // the buffer is memory the program may have: the kernel refuses the
    // count itself (EINVAL), before any driver.
    {"huge-write", {replies({"-1 EINVAL"}), std::nullopt, nullptr, EM_ARM, 32}},
};

// The row of a case for the box of `box`; none where the box answers as
// the table does.
const BootedRow *booted_row(const std::string &name, const emu::ElfIdentity &box)
{
    const auto [first, last] = booted_rows.equal_range(name);
    for (auto row = first; row != last; ++row)
        if ((!row->second.machine || row->second.machine == box.machine) &&
            (!row->second.word_bits || row->second.word_bits == box.word_bits))
            return &row->second;
    return nullptr;
}

// A line of a row with the box's own number of TCGETS, which MIPS and
// PowerPC number their own way.
std::string with_box_numbers(std::string line, const emu::ElfIdentity &box)
{
    const std::string named = "ioctl TCGETS ";
    if (line.rfind(named, 0) != 0)
        return line;
    const char *number = box.machine == EM_MIPS ? "0x540d" : box.machine == EM_PPC ? "0x402c7413" : "0x5401";
    return "ioctl " + std::string(number) + " " + line.substr(named.size());
}

// A line that the client's "mark" writes to the panel before each case, in
// text mode, as a case of a run of its own finds the panel.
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
    const std::optional<emu::ElfIdentity> box = emu::read_elf(client);
    ASSERT_TRUE(box) << client << " is no ELF file";
    std::vector<const RogueCase *> run;
    std::optional<emu::RandomScript> random;
    std::string script = "#!/bin/sh\n";
    for (const RogueCase &c : cases) {
        const BootedRow *row = booted_row(c.name, *box);
        if (row && row->skipped)
            continue;
        // A box's clock keeps its own pace (no --speed), and a case that
        // sleeps for good would hold up the cases after it.
        if (c.fake_time || c.stopped)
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
        const BootedRow *row = booted_row(c.name, *box);
        std::vector<std::string> replies = c.replies, expected = c.recorded, got = recorded[i];
        if (row && row->replies)
            replies = *row->replies;
        if (row && row->recorded)
            expected = *row->recorded;
        for (std::string &line : expected)
            line = with_box_numbers(line, *box);
        if (c.plain) {
            const std::vector<std::string> own = lines_of(run_command(plain_run(client, c.name), 30).out);
            replies.insert(replies.begin(), own.begin(), own.end());
        }
        replies.push_back("status 0");
        EXPECT_EQ(said[c.name], replies) << c.name;
        if (c.any_order) {
            std::sort(got.begin(), got.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(got, expected) << c.name;
    }
    EXPECT_EQ(s.panel().mode, emu::Mode::graphics);
    EXPECT_EQ(s.panel().pixels_set(), 3840) << "the proper frame is shown";
}

}  // namespace
