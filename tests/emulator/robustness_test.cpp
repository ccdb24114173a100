// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The emulated panel under a client that misbehaves (rogue_client.cpp):
// each call gets what a Linux character driver with open, release, write
// and unlocked_ioctl would give it (and the kernel in front of it), every
// call that reaches the panel is recorded, and the panel still takes a
// proper frame afterwards. The answers and the record are written out by
// hand.
//
// The client is the host's build, or the one PANEL_TEST_ROGUE_CLIENT names:
// a box target's, which runs under qemu-user on the same table.
#include "booted.h"
#include "command.h"
#include "session.h"
#include "temp_file.h"
#include "trace.h"

#include <gtest/gtest.h>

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

// The opens of each of `n` generations of the early-open case, each of
// which sets the panel's mode and closes it.
std::vector<std::string> early_opens(int n)
{
    std::vector<std::string> all;
    for (int i = 0; i < n; i++)
        all = plus(all, {opened, graphics, closed});
    return all;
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
    {"null-mode", replies({"-1 EFAULT"}), record({"ioctl LCD_REQ_MODE = -1 EFAULT"})},
    {"wild-mode", replies({"-1 EFAULT"}), record({"ioctl LCD_REQ_MODE = -1 EFAULT"})},
    {"wild-pixel", replies({"0 -", "-1 EFAULT"}), record({graphics, "ioctl LCD_REQ_PIXEL = -1 EFAULT"})},
    {"null-frame", replies({"0 -", "-1 EFAULT"}), record({graphics, "write 960 pixels=0 = -1 EFAULT"})},
    {"wild-frame", replies({"0 -", "-1 EFAULT"}), record({graphics, "write 960 pixels=0 = -1 EFAULT"})},
    // A descriptor opened for the other direction: the kernel refuses before
    // the driver sees the call; a request needs no access mode.
    {"read-only", replies({"0 -", "-1 EBADF", "0 -"}),
     record({"open /dev/vesk/lcd0 O_RDONLY", graphics, "write 960 pixels=3840 = -1 EBADF", closed})},
    {"write-only", replies({"-1 EBADF", "0 -", "960 -", "1 -", "0 -"}),
     record({"open /dev/vesk/lcd0 O_WRONLY", "read /dev/vesk/lcd0 1 = -1 EBADF", graphics, proper_frame, closed})},
    // No read method, opened nonseekable, no mmap method.
    {"read-seek-map", replies({"-1 EINVAL", "-1 EINVAL", "-1 ESPIPE", "-1 ESPIPE", "-1 ESPIPE", "-1 ENODEV"}),
     record({"read /dev/vesk/lcd0 1 = -1 EINVAL", "readv /dev/vesk/lcd0 1 = -1 EINVAL",
             "pread /dev/vesk/lcd0 1 = -1 ESPIPE", "pwrite /dev/vesk/lcd0 960 = -1 ESPIPE",
             "lseek /dev/vesk/lcd0 0 = -1 ESPIPE", "mmap /dev/vesk/lcd0 960 = -1 ENODEV"})},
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
    // A thread's open that comes before the hello waits for it; each
    // generation reports the mode request and the close.
    {"early-open", replies(times(20, "0 -")), plus(early_opens(10), record({})), true},
};

// The client: the host's, or a box target's.
const char *box_client()
{
    const char *named = std::getenv("PANEL_TEST_ROGUE_CLIENT");
    return named && *named ? named : nullptr;
}

std::string client() { return box_client() ? box_client() : ROGUE_CLIENT; }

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

class Rogue : public testing::TestWithParam<RogueCase> {};

TEST_P(Rogue, GetsWhatAKernelDriverGivesAndEveryCallIsRecorded)
{
    const RogueCase &c = GetParam();
    if (c.execs && box_client())
        GTEST_SKIP() << "a box program's exec of a box program needs binfmt_misc, which qemu-user here has not";
    emu::Options o;
    o.command = {client(), c.name};
    auto s = std::make_unique<emu::Session>(std::move(o));
    s->start();
    const auto status = s->wait(30s);
    ASSERT_TRUE(status) << "the client did not end";
    EXPECT_EQ(status->signal, 0) << s->program_stderr();
    EXPECT_EQ(status->code, 0) << s->program_stderr();
    EXPECT_EQ(s->failure(), std::nullopt);
    std::vector<std::string> said = lines_of(s->program_stdout());
    long daemon = 0;
    if (c.daemon) {
        ASSERT_FALSE(said.empty());
        ASSERT_EQ(said[0].rfind("daemon ", 0), 0u) << said[0];
        daemon = std::stol(said[0].substr(7));
        said.erase(said.begin());
    }
    EXPECT_EQ(said, c.replies) << s->program_stderr();

    std::vector<std::string> recorded;
    for (const emu::Event &e : s->events())
        if (e.kind != emu::EventKind::exit)
            recorded.push_back(without_time(e));
    std::vector<std::string> expected = c.recorded;
    if (c.any_order) {
        std::sort(recorded.begin(), recorded.end());
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(recorded, expected);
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
    return name;
});

// The same table on a booted box (panel-emu --boot), whose kernel answers
// some calls itself before any driver sees them, and whose panel is a CUSE
// device: every case in one box, one after another, with the target's
// client that PANEL_TEST_BOOT_ROGUE_CLIENT names. Where the box differs,
// its row says so below and why; every other row is the table's.
struct BootedRow {
    std::optional<std::vector<std::string>> replies, recorded;
    const char *skipped = nullptr;  // why the case is not run in a box
};

const std::map<std::string, BootedRow> booted_rows = {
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
};

// A line the script writes to the panel between two cases.
const std::string booted_mark = "vesk-case-mark";

// The record of each case, split at the marks: a mark's open, write and close.
std::vector<std::vector<std::string>> records_by_case(const std::vector<emu::Event> &events)
{
    std::vector<std::vector<std::string>> split;
    std::vector<std::string> lines;
    for (const emu::Event &e : events)
        if (e.kind != emu::EventKind::exit)
            lines.push_back(without_time(e));
    for (std::size_t i = 0; i < lines.size(); i++) {
        const bool mark =
            i + 2 < lines.size() &&
            lines[i + 1].rfind("write " + std::to_string(booted_mark.size()) + " \"" + booted_mark + "\"", 0) == 0;
        if (mark) {
            split.emplace_back();
            i += 2;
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
    std::vector<const RogueCase *> run;
    std::string script = "#!/bin/sh\n";
    for (const RogueCase &c : cases) {
        const auto row = booted_rows.find(c.name);
        if (row != booted_rows.end() && row->second.skipped)
            continue;
        run.push_back(&c);
        script += "echo -n " + booted_mark + " > /dev/vesk/lcd0\necho '== " + std::string(c.name) + "'\n" +
                  client + " " + c.name + "\necho \"status $?\"\n";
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
        const auto row = booted_rows.find(c.name);
        std::vector<std::string> replies = c.replies, expected = c.recorded, got = recorded[i];
        if (row != booted_rows.end() && row->second.replies)
            replies = *row->second.replies;
        if (row != booted_rows.end() && row->second.recorded)
            expected = *row->second.recorded;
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
