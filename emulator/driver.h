// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A model of the panel's kernel driver as the programs see it: the modes,
// the clear, pixel and mode requests, text and frame writes, every request
// recorded with its time, and faults that can be injected. It knows nothing
// of umockdev; session.cpp feeds it what the preloaded programs send.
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
};

// The n-th write to the panel (counted from 0) is cut short to `accepted`
// bytes, or fails with `error` when that is not 0.
struct WriteFault {
    std::size_t nth = 0;
    long accepted = 0;
    int error = 0;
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

enum class EventKind { open, close, ioctl, write, random_read };

// One request as the driver saw it, with when it came and what it answered.
struct Event {
    std::chrono::nanoseconds at{};  // since the session began
    EventKind kind = EventKind::ioctl;
    unsigned long request = 0;       // ioctl only
    std::optional<int> mode;         // the value sent with LCD_REQ_MODE
    std::optional<lcd_pixel> pixel;  // the record sent with LCD_REQ_PIXEL
    long length = 0;                 // bytes asked for by a write or read
    std::vector<std::uint8_t> data;  // bytes written, or bytes read
    Reply reply;
};

// Reads `size` bytes that an ioctl argument points to; empty when the
// pointer cannot be read.
using ArgumentReader = std::function<std::optional<std::vector<std::uint8_t>>(std::size_t size)>;

class Driver {
public:
    using Clock = std::chrono::steady_clock;

    explicit Driver(Faults faults = {}, Clock::time_point start = Clock::now(), TextSize text = {});

    void opened();
    void closed();
    Reply ioctl(unsigned long request, const ArgumentReader &argument);
    Reply write(std::span<const std::uint8_t> bytes);
    // A write whose bytes cannot be read from the program (a null buffer):
    // recorded, and refused with EFAULT.
    Reply unreadable_write(long length);
    // Records a read of the scripted random source (its reply is the source's).
    void random_read(long asked, std::span<const std::uint8_t> given, Reply reply);

    const PanelState &state() const { return state_; }
    const std::vector<Event> &events() const { return events_; }

private:
    Reply clear(const ArgumentReader &, Event &);
    Reply set_mode(const ArgumentReader &, Event &);
    Reply set_pixel(const ArgumentReader &, Event &);
    Reply write_text(std::span<const std::uint8_t> bytes);
    Reply write_frame(std::span<const std::uint8_t> bytes);
    void put_char(std::uint8_t c);
    void new_line();
    Event &record(EventKind kind);

    struct Request {
        unsigned long number;
        Reply (Driver::*handle)(const ArgumentReader &, Event &);
    };
    static const std::array<Request, 3> requests;

    Faults faults_;
    Clock::time_point start_;
    PanelState state_;
    std::vector<Event> events_;
    std::size_t writes_ = 0;
    std::size_t clears_ = 0;
    std::size_t modes_ = 0;
};

// The scripted "/dev/urandom": the given bytes, then end of data or a read
// error.
struct RandomScript {
    std::vector<std::uint8_t> bytes;
    bool fail_at_end = false;  // EIO instead of end of data
};

class RandomSource {
public:
    explicit RandomSource(RandomScript script) : script_(std::move(script)) {}
    // Fills out from the script; returns the read's reply and how many bytes.
    Reply read(std::span<std::uint8_t> out);

private:
    RandomScript script_;
    std::size_t next_ = 0;
};

}  // namespace emu
