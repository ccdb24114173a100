// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The emulated panel under a client that misbehaves (rogue_client.cpp):
// each bad call gets an error, every call is recorded, and the panel still
// takes a proper frame afterwards.
//
// What umockdev's preload does on the client's side is umockdev's own:
// when the emulator asks it for bytes at an address that cannot be read
// (anything but null) it aborts the client. Whether umockdev then still
// hands the emulator the request, with zeros in place of the bytes, or
// drops it, depends on how soon it sees the client go. Those cases show that
// the emulator outlives such a client with its record whole.
#include "command.h"
#include "session.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct RogueCase {
    const char *name;
    std::vector<std::string> replies;   // what the client's calls returned, in order
    std::vector<std::string> recorded;  // the emulator's record of them, without times
    int signal = 0;                     // the signal that ended the client, if one did
    // For a client that umockdev aborts: what may follow the record, the
    // request as umockdev handed it over ("" for none at all).
    std::vector<std::string> last_one_of = {""};
};

const std::string frame_request = "ioctl LCD_REQ_MODE LCD_MODE_BIN = 0";
const std::string proper_frame = "write 960 pixels=3840 = 960";

std::vector<std::string> well_formed_end() { return {"0 -", "960 -"}; }

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const RogueCase cases[] = {
    {"unknown-requests",
     plus({"-1 EINVAL", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL"}, well_formed_end()),
     {"ioctl 0x1234 = -1 EINVAL", "ioctl 0x0 = -1 EINVAL", "ioctl 0xffffffff = -1 EINVAL",
      "ioctl 0x11015 = -1 EINVAL", frame_request, proper_frame}},
    {"bad-values",
     plus({"-1 EINVAL", "-1 EINVAL", "0 -", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL"}, well_formed_end()),
     {"ioctl LCD_REQ_MODE 2 = -1 EINVAL", "ioctl LCD_REQ_MODE -1 = -1 EINVAL", frame_request,
      "ioctl LCD_REQ_PIXEL x=120 y=0 v=1 = -1 EINVAL", "ioctl LCD_REQ_PIXEL x=0 y=64 v=1 = -1 EINVAL",
      "ioctl LCD_REQ_PIXEL x=0 y=0 v=3 = -1 EINVAL", frame_request, proper_frame}},
    {"wrong-lengths",
     plus({"0 -", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL", "-1 EINVAL"}, well_formed_end()),
     {frame_request, "write 0 \"\" = -1 EINVAL", "write 1 \"U\" = -1 EINVAL", "write 959 = -1 EINVAL",
      "write 961 = -1 EINVAL", "write 4096 = -1 EINVAL", frame_request, proper_frame}},
    {"text-in-graphics-mode",
     plus({"0 -", "-1 EINVAL"}, well_formed_end()),
     {frame_request, "write 6 \"hello\\n\" = -1 EINVAL", frame_request, proper_frame}},
    {"null-mode",
     plus({"-1 EFAULT"}, well_formed_end()),
     {"ioctl LCD_REQ_MODE = -1 EFAULT", frame_request, proper_frame}},
    {"null-pixel",
     plus({"0 -", "-1 EFAULT"}, well_formed_end()),
     {frame_request, "ioctl LCD_REQ_PIXEL = -1 EFAULT", frame_request, proper_frame}},
    {"null-frame",
     plus({"0 -", "-1 EFAULT"}, well_formed_end()),
     {frame_request, "write 960 pixels=0 = -1 EFAULT", frame_request, proper_frame}},
    // umockdev's preload aborts the client in the middle of its request.
    {"wild-mode", {}, {}, SIGABRT, {"ioctl LCD_REQ_MODE LCD_MODE_TEXT = 0", "ioctl LCD_REQ_MODE = -1 EFAULT"}},
    {"wild-frame", {"0 -"}, {frame_request}, SIGABRT, {"", "write 960 pixels=0 = 960"}},
};

// A trace line without its time stamp, and a long write without its bytes.
std::string without_time(const emu::Event &e)
{
    std::string line = emu::format_event(e);
    line = line.substr(line.find(' ') + 1);
    if (e.kind == emu::EventKind::write && e.length > 16 && e.length != PANEL_FRAME_BYTES)
        line = "write " + std::to_string(e.length) + line.substr(line.rfind(" = "));
    return line;
}

class Rogue : public testing::TestWithParam<RogueCase> {};

TEST_P(Rogue, GetsErrorsAndTheEmulatorKeepsItsRecord)
{
    const RogueCase &c = GetParam();
    emu::Options o;
    o.command = {ROGUE_CLIENT, c.name};
    emu::Session s(std::move(o));
    s.start();
    const auto status = s.wait(20s);
    ASSERT_TRUE(status) << "the client did not end";
    EXPECT_EQ(status->signal, c.signal) << s.program_stderr();
    if (!c.signal) {
        EXPECT_EQ(status->code, 0) << s.program_stderr();
    }
    EXPECT_EQ(lines_of(s.program_stdout()), c.replies);

    // What umockdev still hands over after the client has gone comes within
    // moments: the record is read once it holds what must come (the request
    // in flight, when it cannot be missing) and has stopped growing.
    const bool may_end_early = std::count(c.last_one_of.begin(), c.last_one_of.end(), "") > 0;
    const std::size_t least = c.recorded.size() + (may_end_early ? 0 : 1);
    EXPECT_TRUE(s.wait_for(
        [least](const std::vector<emu::Event> &events) {
            return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const emu::Event &e) {
                       return e.kind == emu::EventKind::ioctl || e.kind == emu::EventKind::write;
                   })) >= least;
        },
        20s));
    for (std::size_t seen = 0; seen != s.event_count();) {
        seen = s.event_count();
        std::this_thread::sleep_for(100ms);
    }
    std::vector<std::string> recorded;
    for (const emu::Event &e : s.events())
        if (e.kind == emu::EventKind::ioctl || e.kind == emu::EventKind::write)
            recorded.push_back(without_time(e));
    std::string last;
    if (recorded.size() == c.recorded.size() + 1) {
        last = recorded.back();
        recorded.pop_back();
    }
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_NE(std::find(c.last_one_of.begin(), c.last_one_of.end(), last), c.last_one_of.end())
        << "the record ends with " << (last.empty() ? "nothing more" : last);
    if (!c.signal) {
        EXPECT_EQ(s.panel().mode, emu::Mode::graphics);
        EXPECT_EQ(s.panel().pixels_set(), 3840) << "the proper frame is shown";
    }
}

INSTANTIATE_TEST_SUITE_P(Clients, Rogue, testing::ValuesIn(cases), [](const auto &info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

}  // namespace
