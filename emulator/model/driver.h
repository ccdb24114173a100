// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A model of the panel's kernel driver as the programs see it: the modes,
// the clear, pixel and mode requests, text and frame writes, every request
// recorded with its time, and faults that can be injected. It knows nothing
// of how the calls reach it; nodes.cpp feeds it what the programs send,
// once the kernel's own checks have let them through.
//
// What a request does to the panel is decided once, from the request and
// the answer the driver gave it (apply()): the live driver and a replay of
// its record go through the same code, so that they cannot disagree.
#pragma once

#include "panel.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emu {

using Frame = std::array<std::uint8_t, PANEL_FRAME_BYTES>;

// Whether the pixel at column x, row y (on the panel) is drawn: a frame is
// eight pages of eight rows, 120 bytes a page, the pixel bit y % 8 of byte
// (y / 8) * 120 + x, the least significant bit on top.
inline bool lit(const Frame &frame, int x, int y)
{
    return (frame[static_cast<std::size_t>((y / 8) * PANEL_WIDTH + x)] >> (y % 8)) & 1;
}

enum class Mode { text, graphics };

// The character grid of text mode: as many character cells as fit on the
// panel. The cell is the font's, which the model does not know; it is told
// the grid, and assumes a 6 x 8 cell (20 columns, 8 lines) when it is not.
struct TextSize {
    int columns = 20;
    int lines = 8;
};
using TextGrid = std::vector<std::string>;  // one string of `columns` characters a line

// What a call on the device returns: its result and, when that is
// negative, the errno that goes with it.
struct Reply {
    long result = 0;
    int error = 0;
};

// What the panel shows.
struct PanelState {
    Mode mode = Mode::text;
    Frame frame{};
    TextSize text_size;
    TextGrid text = blank_text();
    int text_row = 0;
    int text_column = 0;

    static TextGrid blank_text(TextSize size = {});
    bool pixel(int x, int y) const;
    int pixels_set() const;
    bool operator==(const PanelState &) const;
};

// The writes a fault can name: a frame write is a write of 960 bytes in
// graphics mode, a text write any write in text mode. A write of another
// length in graphics mode is neither, and is refused anyway.
enum class WriteKind { frame, text };

// The n-th write of its kind (counted from 0) is cut short to `accepted`
// bytes, or fails with `error` when that is not 0. A frame cut short
// leaves the picture as it was (the driver never shows part of a frame);
// a text cut short shows the bytes it took.
struct WriteFault {
    static constexpr long half_of_it = -1;  // as `accepted`: half of the write's bytes

    std::size_t nth = 0;
    long accepted = 0;
    int error = 0;
    WriteKind kind = WriteKind::frame;
};

struct Faults {
    bool node_absent = false;        // open fails with ENOENT
    bool random_unopenable = false;  // opening "/dev/urandom" fails with ENXIO
    int clear_error = 0;             // LCD_REQ_CLEAR fails with this errno
    int mode_error = 0;              // LCD_REQ_MODE fails with this errno
    // Given, the clear or mode fault hits only the request of its kind with
    // that number (counted from 0); not given, it hits every one.
    std::optional<std::size_t> clear_nth;
    std::optional<std::size_t> mode_nth;
    std::vector<WriteFault> writes;
};

// The emulated device nodes.
enum class Node { panel, random };
const char *node_path(Node node);

// The program's calls on a node that the record tells apart. Those without
// a line of their own (a read of the panel, a seek, a mapping, a pwrite, a
// write to the random source) are recorded as `call` events.
enum class Call { write, writev, pwrite, pwritev, read, readv, pread, preadv, lseek, mmap, ioctl };
const char *call_name(Call call);

// The program's sleeps, as it asked for them.
enum class SleepCall { sleep, usleep, nanosleep, clock_nanosleep, clock_nanosleep_until };

// How long a sleep asked for, or the instant it sleeps until: seconds and
// nanoseconds as the kernel takes them, with 64-bit seconds, so that the
// longest sleep there is (nanosleep for 9223372036854775807.999999999 s) is
// recorded as it was asked.
struct SleepTime {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const SleepTime &) const = default;
};

// An open's access mode and flags as the record keeps them and the trace
// names them: the access mode in the low two bits, as every Linux has it
// (3: neither reads nor writes, for requests only), and the rest as bits of
// the record's own, whatever the machine's O_* numbers.
namespace open_flag {
inline constexpr std::uint32_t access_mode = 3, read_only = 0, write_only = 1, read_write = 2;
inline constexpr std::uint32_t create = 1u << 2, exclusive = 1u << 3, no_ctty = 1u << 4, truncate = 1u << 5,
                               append = 1u << 6, non_block = 1u << 7, sync = 1u << 8, directory = 1u << 9,
                               close_on_exec = 1u << 10, path = 1u << 11;
}  // namespace open_flag

// How the program ended.
struct ExitStatus {
    int code = -1;   // its exit status, or -1 when a signal ended it
    int signal = 0;  // the signal that ended it
};

// open: the program opened a node; close: its close() let go of the last
// descriptor of the open; release: the end of a process did (the kernel's
// close at exit, not one the program made); exit: the program ended;
// sleep: it asked to sleep. The rest are the program's requests: ioctl,
// write (of the panel), random_read, and call for the other calls on a
// node. (What the program starts counts as the program: a node that a
// child of it holds open is released when the child lets go.)
enum class EventKind { open, close, ioctl, write, random_read, release, exit, call, sleep };

// One request as the driver saw it, with when it came and what it answered.
struct Event {
    std::chrono::nanoseconds at{};  // since the session began, in whole microseconds
    EventKind kind = EventKind::ioctl;
    unsigned long request = 0;       // ioctl only
    std::optional<int> mode;         // the value sent with LCD_REQ_MODE
    std::optional<lcd_pixel> pixel;  // the record sent with LCD_REQ_PIXEL
    long length = 0;                 // bytes asked for by a write or read
    std::vector<std::uint8_t> data;  // bytes written, or bytes read
    Reply reply;
    Node node = Node::panel;  // open, close, release and call
    ExitStatus status;        // exit
    // open: the access mode and flags it was opened with (open_flag's
    // bits), when they are known.
    std::optional<std::uint32_t> flags;
    Call call = Call::write;  // call: which; `length` is its count, offset or request
    // sleep: which call, what it asked for (an instant of the clock for
    // clock_nanosleep_until) and on which clock.
    SleepCall sleep = SleepCall::sleep;
    SleepTime duration;
    int clock = 0;
};

// Whether an event is one of the program's requests (an ioctl, a write or a
// read), rather than an open, a close or its end.
bool is_request(const Event &event);
// Whether an event is a frame write: a write of a whole frame's bytes to
// a panel in graphics mode before it (`before`), taken or not. The fault
// of the N-th frame write and --frame N count these.
bool writes_a_frame(const Event &event, Mode before);

// Reads `size` bytes that an ioctl argument points to; empty when the
// pointer cannot be read.
using ArgumentReader = std::function<std::optional<std::vector<std::uint8_t>>(std::size_t size)>;

class Driver {
public:
    using Clock = std::chrono::steady_clock;
    // Where the record goes, event by event. Without one the driver keeps
    // it (events()).
    using Sink = std::function<void(Event &&)>;

    explicit Driver(Faults faults = {}, Clock::time_point start = Clock::now(), TextSize text = {},
                    Sink sink = {});

    void opened(Node node = Node::panel, std::optional<std::uint32_t> flags = std::nullopt);
    // The open's last descriptor is gone: by the program's close(), or by
    // the end of a process that held it.
    void closed(Node node = Node::panel);
    void released(Node node = Node::panel);
    // The program has ended. The panel stays: what the program left running
    // (a daemon it started, which panel-emu would end with it) may still
    // use it, and is recorded after the exit.
    void ended(ExitStatus status);
    Reply ioctl(unsigned long request, const ArgumentReader &argument);
    Reply write(std::span<const std::uint8_t> bytes);
    // A write whose bytes cannot be read from the program (a null buffer):
    // recorded, and refused with EFAULT.
    Reply unreadable_write(long length);
    // Records a read of the scripted random source (its reply is the source's).
    void random_read(long asked, std::span<const std::uint8_t> given, Reply reply);
    // Records another call on a node, with the answer it got.
    Reply called(Call call, Node node, long long count, Reply reply);
    // Records a write that the kernel refused before the driver saw it.
    Reply refused_write(std::span<const std::uint8_t> bytes, long length, Reply reply);
    // Records a sleep the program asked for.
    void slept(SleepCall call, SleepTime duration, int clock);
    // The record's times count from `start` from now on (a booted box's
    // program starts once the box has booted).
    void begin_at(Clock::time_point start) { start_ = start; }

    // What a recorded event did to the panel, applied again: the same code
    // that the live requests go through.
    void replay(const Event &event) { apply(event); }

    const PanelState &state() const { return state_; }
    const std::vector<Event> &events() const { return events_; }

private:
    Reply clear(const ArgumentReader &, Event &);
    Reply set_mode(const ArgumentReader &, Event &);
    Reply set_pixel(const ArgumentReader &, Event &);
    Reply answer_write(std::span<const std::uint8_t> bytes);
    void apply(const Event &event);
    void put_char(std::uint8_t c);
    void new_line();
    Event make(EventKind kind) const;
    Reply record(Event &&event);

    struct Request {
        unsigned long number;
        Reply (Driver::*handle)(const ArgumentReader &, Event &);
    };
    static const std::array<Request, 3> requests;

    Faults faults_;
    Clock::time_point start_;
    Sink sink_;
    PanelState state_;
    std::vector<Event> events_;
    std::array<std::size_t, 2> writes_{};  // frame and text writes so far
    std::size_t clears_ = 0;
    std::size_t modes_ = 0;
};

// The size of what a driver request's argument points to (tunnel.h's list).
std::size_t argument_size(unsigned long request);

// The scripted "/dev/urandom": the given bytes, then those of `more` as the
// program asks for them (a file is read as the walk goes, never held
// whole), at most `limit` bytes in all; then end of data, or a read error.
struct RandomScript {
    std::vector<std::uint8_t> bytes;
    bool fail_at_end = false;  // EIO instead of end of data
    // Fills its span from the front and says how many bytes it gave; 0 is
    // its end.
    std::function<std::size_t(std::span<std::uint8_t>)> more;
    std::optional<std::uint64_t> limit;
};

class RandomSource {
public:
    explicit RandomSource(RandomScript script) : script_(std::move(script)) {}
    // Fills out from the script; returns the read's reply and how many bytes.
    Reply read(std::span<std::uint8_t> out);

private:
    RandomScript script_;
    std::size_t next_ = 0;     // in script_.bytes
    std::uint64_t given_ = 0;  // in all
    bool over_ = false;        // `more` has come to its end
};

}  // namespace emu
