// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace emu {

// The outer index is the line and the inner one the column, so a cell is text[row][column].
TextGrid PanelState::blank_text(TextSize size)
{
    return TextGrid(static_cast<std::size_t>(size.lines),
                    std::string(static_cast<std::size_t>(size.columns), ' '));
}

bool PanelState::pixel(int x, int y) const
{
    // Tested before indexing: an x past the right edge would otherwise read a pixel of the next
    // band of eight rows.
    if (x < 0 || x >= PANEL_WIDTH || y < 0 || y >= PANEL_HEIGHT)
        return false;
    // Each byte holds eight pixels of one column, bit 0 for the smallest y. Pixel (5, 19) is bit 3
    // of byte 2 * PANEL_WIDTH + 5.
    return (frame[static_cast<std::size_t>((y / 8) * PANEL_WIDTH + x)] >> (y % 8)) & 1;
}

int PanelState::pixels_set() const
{
    int n = 0;
    for (std::uint8_t byte : frame)
        n += __builtin_popcount(byte);
    return n;
}

// The driver's requests: number and handler. Anything else is refused.
const std::array<Driver::Request, 3> Driver::requests = {{
    {LCD_REQ_CLEAR, &Driver::clear},
    {LCD_REQ_MODE, &Driver::set_mode},
    {LCD_REQ_PIXEL, &Driver::set_pixel},
}};

// Size and grid are replaced together, since put_char and new_line index the grid by text_size.
Driver::Driver(Faults faults, Clock::time_point start, TextSize text) : faults_(std::move(faults)), start_(start)
{
    state_.text_size = text;
    state_.text = PanelState::blank_text(text);
}

// The event is stored before the request is handled, so refused requests are logged too. The
// reference points into events_ and holds only until the next record call.
Event &Driver::record(EventKind kind)
{
    Event &e = events_.emplace_back();
    e.at = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_);
    e.kind = kind;
    return e;
}

void Driver::opened() { record(EventKind::open); }

void Driver::closed() { record(EventKind::close); }

Reply Driver::ioctl(unsigned long request, const ArgumentReader &argument)
{
    Event &e = record(EventKind::ioctl);
    e.request = request;
    auto known = std::find_if(requests.begin(), requests.end(),
                              [request](const Request &r) { return r.number == request; });
    e.reply = known == requests.end() ? Reply{-1, EINVAL} : (this->*known->handle)(argument, e);
    return e.reply;
}

namespace {

// An error of 0 means no fault, even when a request number is given.
bool fault_hits(int error, const std::optional<std::size_t> &only, std::size_t nth)
{
    return error && (!only || *only == nth);
}

}  // namespace

Reply Driver::clear(const ArgumentReader &, Event &)
{
    // The counter advances on every clear, failed ones included. A clear that succeeds wipes both
    // frame and text, whichever mode is on.
    if (fault_hits(faults_.clear_error, faults_.clear_nth, clears_++))
        return {-1, faults_.clear_error};
    state_.frame.fill(0);
    state_.text = PanelState::blank_text(state_.text_size);
    state_.text_row = state_.text_column = 0;
    return {};
}

Reply Driver::set_mode(const ArgumentReader &argument, Event &e)
{
    // Counted before the argument is read, so a request with an unreadable pointer uses up a
    // number too.
    const std::size_t nth = modes_++;
    auto bytes = argument(sizeof(int));
    if (!bytes)
        return {-1, EFAULT};
    int mode;
    std::memcpy(&mode, bytes->data(), sizeof mode);
    e.mode = mode;
    // Checked after the value is recorded, so the event shows what was asked for; an injected
    // error takes precedence over EINVAL.
    if (fault_hits(faults_.mode_error, faults_.mode_nth, nth))
        return {-1, faults_.mode_error};
    if (mode != LCD_MODE_TEXT && mode != LCD_MODE_BIN)
        return {-1, EINVAL};
    state_.mode = mode == LCD_MODE_BIN ? Mode::graphics : Mode::text;
    return {};
}

Reply Driver::set_pixel(const ArgumentReader &argument, Event &e)
{
    auto bytes = argument(sizeof(lcd_pixel));
    if (!bytes)
        return {-1, EFAULT};
    lcd_pixel p;
    std::memcpy(&p, bytes->data(), sizeof p);
    e.pixel = p;
    // Refused before the frame is touched, though the event keeps the record. The current mode
    // plays no part.
    if (p.x >= PANEL_WIDTH || p.y >= PANEL_HEIGHT || p.v > PIXEL_TOGGLE)
        return {-1, EINVAL};
    putpixel(p.x, p.y, static_cast<char>(p.v), state_.frame.data());
    return {};
}

Reply Driver::write(std::span<const std::uint8_t> bytes)
{
    Event &e = record(EventKind::write);
    e.length = static_cast<long>(bytes.size());
    e.data.assign(bytes.begin(), bytes.end());
    // Counts writes in both modes, including those refused for their length; unreadable_write does
    // not advance it.
    const std::size_t nth = writes_++;
    // The first entry for this write wins, and its error outranks its accepted count. With no
    // error, accepting 100 of 500 bytes returns 100, while accepting 2000 returns 500.
    auto fault = std::find_if(faults_.writes.begin(), faults_.writes.end(),
                              [nth](const WriteFault &f) { return f.nth == nth; });
    if (fault != faults_.writes.end()) {
        // A short or failed write leaves the picture as it was: the driver
        // never shows part of a frame.
        e.reply = fault->error ? Reply{-1, fault->error} : Reply{std::min(fault->accepted, e.length), 0};
        return e.reply;
    }
    e.reply = state_.mode == Mode::graphics ? write_frame(bytes) : write_text(bytes);
    return e.reply;
}

Reply Driver::unreadable_write(long length)
{
    Event &e = record(EventKind::write);
    e.length = length;
    e.reply = {-1, EFAULT};
    return e.reply;
}

// Only a whole frame is taken; any other length leaves the picture unchanged.
Reply Driver::write_frame(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != state_.frame.size())
        return {-1, EINVAL};
    std::copy(bytes.begin(), bytes.end(), state_.frame.begin());
    return {static_cast<long>(bytes.size()), 0};
}

// Control bytes that put_char drops still count as written.
Reply Driver::write_text(std::span<const std::uint8_t> bytes)
{
    for (std::uint8_t c : bytes)
        put_char(c);
    return {static_cast<long>(bytes.size()), 0};
}

// A line feed starts a new line; a line that is full wraps onto the next;
// below the last line the text scrolls up by one.
void Driver::put_char(std::uint8_t c)
{
    if (c == '\n') {
        new_line();
        return;
    }
    // The row stays, so the text that follows overwrites the line.
    if (c == '\r') {
        state_.text_column = 0;
        return;
    }
    if (c < 0x20)
        return;
    // The wrap waits for the next character. After 20 characters in 20 columns the column is 20
    // and the row unchanged, so a line feed then moves down one line, not two.
    if (state_.text_column == state_.text_size.columns)
        new_line();
    state_.text[static_cast<std::size_t>(state_.text_row)][static_cast<std::size_t>(state_.text_column++)] =
        static_cast<char>(c);
}

void Driver::new_line()
{
    state_.text_column = 0;
    if (++state_.text_row < state_.text_size.lines)
        return;
    // The top line moves to the back and is blanked there. With 8 lines, row 7 becomes 8, the text
    // scrolls and the row returns to 7.
    std::rotate(state_.text.begin(), state_.text.begin() + 1, state_.text.end());
    state_.text.back() = std::string(static_cast<std::size_t>(state_.text_size.columns), ' ');
    state_.text_row = state_.text_size.lines - 1;
}

void Driver::random_read(long asked, std::span<const std::uint8_t> given, Reply reply)
{
    Event &e = record(EventKind::random_read);
    e.length = asked;
    e.data.assign(given.begin(), given.end());
    e.reply = reply;
}

// Successive reads continue where the last one stopped: a 10-byte script read 4 bytes at a time
// gives 4, 4, 2, then the end reply. Since n never exceeds what is left, next_ cannot pass the end
// and the subtraction cannot wrap.
Reply RandomSource::read(std::span<std::uint8_t> out)
{
    const std::size_t left = script_.bytes.size() - next_;
    if (left == 0)
        return script_.fail_at_end ? Reply{-1, EIO} : Reply{0, 0};
    const std::size_t n = std::min(left, out.size());
    std::copy_n(script_.bytes.begin() + static_cast<std::ptrdiff_t>(next_), n, out.begin());
    next_ += n;
    return {static_cast<long>(n), 0};
}

}  // namespace emu
