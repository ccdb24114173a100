// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "driver.h"

#include "tunnel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace emu {

TextGrid PanelState::blank_text(TextSize size)
{
    // Each line is exactly `columns` characters long from the start; put_char() overwrites cells
    // by index and never lengthens a line.
    return TextGrid(static_cast<std::size_t>(size.lines),
                    std::string(static_cast<std::size_t>(size.columns), ' '));
}

bool PanelState::pixel(int x, int y) const
{
    // lit() indexes the frame without a check, so the bounds are tested here; a point outside the
    // panel counts as not drawn.
    if (x < 0 || x >= PANEL_WIDTH || y < 0 || y >= PANEL_HEIGHT)
        return false;
    return lit(frame, x, y);
}

int PanelState::pixels_set() const
{
    int n = 0;
    for (std::uint8_t byte : frame)
        n += __builtin_popcount(byte);
    return n;
}

bool PanelState::operator==(const PanelState &other) const
{
    // The text cursor counts too: two panels that look alike but would put the next character in
    // different cells are not equal.
    return mode == other.mode && frame == other.frame && text_size.columns == other.text_size.columns &&
           text_size.lines == other.text_size.lines && text == other.text && text_row == other.text_row &&
           text_column == other.text_column;
}

const char *node_path(Node node) { return node == Node::panel ? "/dev/vesk/lcd0" : "/dev/urandom"; }

const char *call_name(Call call)
{
    // Indexed by the enum's value, so the names must stay in the order in which Call declares
    // them.
    static const char *const names[] = {"write", "writev", "pwrite", "pwritev", "read", "readv",
                                        "pread", "preadv", "lseek",  "mmap",    "ioctl"};
    return names[static_cast<std::size_t>(call)];
}

bool is_request(const Event &e)
{
    return e.kind == EventKind::ioctl || e.kind == EventKind::write || e.kind == EventKind::random_read ||
           e.kind == EventKind::call;
}

bool writes_a_frame(const Event &e, Mode before)
{
    return e.kind == EventKind::write && e.length == PANEL_FRAME_BYTES && before == Mode::graphics;
}

namespace {

struct RequestSize {
    unsigned long number;
    std::size_t size;
};
// Applied to each entry of the tunnel's list, this keeps the number and the size and drops the
// form, so the sizes here cannot drift from that list.
#define REQUEST_SIZE(number, form, size) {number, size},
constexpr RequestSize request_sizes[] = {TUNNEL_REQUESTS(REQUEST_SIZE)};
#undef REQUEST_SIZE

constexpr bool in_the_tunnels_list(unsigned long request)
{
    for (const RequestSize &r : request_sizes)
        if (r.number == request)
            return true;
    return false;
}
// A request missing from the list would get size 0 from argument_size(), and argument_of() would
// then turn its every use into EFAULT; the build stops instead.
static_assert(in_the_tunnels_list(LCD_REQ_CLEAR) && in_the_tunnels_list(LCD_REQ_MODE) &&
                  in_the_tunnels_list(LCD_REQ_PIXEL),
              "the tunnel lists every request of the driver's");

}  // namespace

std::size_t argument_size(unsigned long request)
{
    for (const RequestSize &r : request_sizes)
        if (r.number == request)
            return r.size;
    return 0;
}

// The driver's requests: number and handler. Anything else is refused.
const std::array<Driver::Request, 3> Driver::requests = {{
    {LCD_REQ_CLEAR, &Driver::clear},
    {LCD_REQ_MODE, &Driver::set_mode},
    {LCD_REQ_PIXEL, &Driver::set_pixel},
}};

Driver::Driver(Faults faults, Clock::time_point start, TextSize text, Sink sink)
    : faults_(std::move(faults)), start_(start), sink_(std::move(sink))
{
    // The state's own initializer has already built a grid of the default size, so the size and
    // the grid are replaced together; put_char() and new_line() take their bounds from text_size
    // and index text with them.
    state_.text_size = text;
    state_.text = PanelState::blank_text(text);
}

// Times are kept to the microsecond, as a trace holds them: a run and its
// trace read back give the same pictures to the last hundredth of a second.
Event Driver::make(EventKind kind) const
{
    Event e;
    e.at = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
    e.kind = kind;
    return e;
}

Reply Driver::record(Event &&e)
{
    // The reply is copied out first because the event is moved away below.
    const Reply reply = e.reply;
    if (sink_)
        sink_(std::move(e));
    else
        events_.push_back(std::move(e));
    return reply;
}

void Driver::opened(Node node, std::optional<std::uint32_t> flags)
{
    Event e = make(EventKind::open);
    e.node = node;
    e.flags = flags;
    record(std::move(e));
}

void Driver::closed(Node node)
{
    Event e = make(EventKind::close);
    e.node = node;
    record(std::move(e));
}

void Driver::released(Node node)
{
    Event e = make(EventKind::release);
    e.node = node;
    record(std::move(e));
}

void Driver::ended(ExitStatus status)
{
    Event e = make(EventKind::exit);
    e.status = status;
    record(std::move(e));
}

Reply Driver::ioctl(unsigned long request, const ArgumentReader &argument)
{
    Event e = make(EventKind::ioctl);
    e.request = request;
    auto known = std::find_if(requests.begin(), requests.end(),
                              [request](const Request &r) { return r.number == request; });
    // The handler only decides the answer and fills in the event's mode or pixel; the panel
    // changes in apply(), which reads those fields. Recording comes last because it gives the
    // event away. An unknown request is recorded as well, with EINVAL.
    e.reply = known == requests.end() ? Reply{-1, EINVAL} : (this->*known->handle)(argument, e);
    apply(e);
    return record(std::move(e));
}

namespace {

bool fault_hits(int error, const std::optional<std::size_t> &only, std::size_t nth)
{
    // An error of 0 means that no fault is set. With `only` at 2, the third request of the kind is
    // hit, as counting starts from 0.
    return error && (!only || *only == nth);
}

// A request's argument as the record it points to, if it can be read: as
// many bytes as the tunnel's list says.
template <typename T> std::optional<T> argument_of(const ArgumentReader &argument, unsigned long request)
{
    // A reader that gives another number of bytes than the record holds is treated like an
    // unreadable pointer, so the copy below stays within both buffers.
    auto bytes = argument(argument_size(request));
    if (!bytes || bytes->size() != sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}

}  // namespace

Reply Driver::clear(const ArgumentReader &, Event &)
{
    // The counter advances as the argument is evaluated, so each clear takes a number whether or
    // not a fault is set.
    if (fault_hits(faults_.clear_error, faults_.clear_nth, clears_++))
        return {-1, faults_.clear_error};
    return {};
}

Reply Driver::set_mode(const ArgumentReader &argument, Event &e)
{
    // Numbered before the argument is read: a mode request that ends in EFAULT still uses up its
    // number, and a fault set for number 1 then hits the request right after it.
    const std::size_t nth = modes_++;
    static_assert(sizeof(int) == 4, "the mode travels as 32 bits");
    const auto mode = argument_of<int>(argument, LCD_REQ_MODE);
    if (!mode)
        return {-1, EFAULT};
    // Stored ahead of the checks below, so that a refused request still shows in the record which
    // mode it asked for.
    e.mode = *mode;
    if (fault_hits(faults_.mode_error, faults_.mode_nth, nth))
        return {-1, faults_.mode_error};
    if (*mode != LCD_MODE_TEXT && *mode != LCD_MODE_BIN)
        return {-1, EINVAL};
    return {};
}

Reply Driver::set_pixel(const ArgumentReader &argument, Event &e)
{
    const auto p = argument_of<lcd_pixel>(argument, LCD_REQ_PIXEL);
    if (!p)
        return {-1, EFAULT};
    e.pixel = *p;
    // apply() passes an accepted pixel to putpixel() as it stands, so coordinates off the panel
    // and unknown operations have to be turned away here.
    if (p->x >= PANEL_WIDTH || p->y >= PANEL_HEIGHT || p->v > PIXEL_TOGGLE)
        return {-1, EINVAL};
    return {};
}

Reply Driver::write(std::span<const std::uint8_t> bytes)
{
    Event e = make(EventKind::write);
    e.length = static_cast<long>(bytes.size());
    e.data.assign(bytes.begin(), bytes.end());
    // The answer must be settled before apply(), which reads the result to see how many bytes the
    // panel takes.
    e.reply = answer_write(bytes);
    apply(e);
    return record(std::move(e));
}

Reply Driver::answer_write(std::span<const std::uint8_t> bytes)
{
    const long length = static_cast<long>(bytes.size());
    // Refused before it is counted, so a write of the wrong length does not shift the number that
    // a frame fault waits for.
    if (state_.mode == Mode::graphics && bytes.size() != state_.frame.size())
        return {-1, EINVAL};
    const WriteKind kind = state_.mode == Mode::graphics ? WriteKind::frame : WriteKind::text;
    // Frames and texts are counted apart: a frame, a text and another frame get the numbers 0, 0
    // and 1.
    const std::size_t nth = writes_[static_cast<std::size_t>(kind)]++;
    auto fault = std::find_if(faults_.writes.begin(), faults_.writes.end(),
                              [&](const WriteFault &f) { return f.kind == kind && f.nth == nth; });
    if (fault == faults_.writes.end())
        return {length, 0};
    if (fault->error)
        return {-1, fault->error};
    // Half of a 960-byte frame is 480, and half of a 7-byte text is 3. The clamp keeps a scripted
    // count within the write: 2000 accepted bytes for a frame become 960, which is the whole
    // frame.
    const long accepted = fault->accepted == WriteFault::half_of_it ? length / 2 : fault->accepted;
    return {std::clamp(accepted, 0L, length), 0};
}

// Neither apply() nor answer_write() is involved, so the panel stays as it is and no fault number
// is used up.
Reply Driver::unreadable_write(long length)
{
    Event e = make(EventKind::write);
    e.length = length;
    e.reply = {-1, EFAULT};
    return record(std::move(e));
}

// What a request that the driver answered did to the panel. A refusal
// changes nothing; a frame changes the picture only when it was taken
// whole; a text shows the bytes that were taken.
void Driver::apply(const Event &e)
{
    if (e.reply.result < 0)
        return;
    if (e.kind == EventKind::ioctl) {
        if (e.request == LCD_REQ_CLEAR) {
            state_.frame.fill(0);
            state_.text = PanelState::blank_text(state_.text_size);
            state_.text_row = state_.text_column = 0;
        } else if (e.request == LCD_REQ_MODE && e.mode && (*e.mode == LCD_MODE_TEXT || *e.mode == LCD_MODE_BIN)) {
            state_.mode = *e.mode == LCD_MODE_BIN ? Mode::graphics : Mode::text;
        } else if (e.request == LCD_REQ_PIXEL && e.pixel) {
            putpixel(e.pixel->x, e.pixel->y, static_cast<char>(e.pixel->v), state_.frame.data());
        }
    } else if (e.kind == EventKind::write) {
        if (state_.mode == Mode::graphics) {
            // A frame cut short, say 480 of 960 bytes, fails the second test and leaves the
            // picture alone. The test on the data's size keeps the copy within the frame when a
            // replayed event holds fewer or more bytes than its length says.
            if (e.length == PANEL_FRAME_BYTES && e.reply.result == e.length &&
                e.data.size() == state_.frame.size())
                std::copy(e.data.begin(), e.data.end(), state_.frame.begin());
        } else {
            // The smaller of the two counts is used, so a replayed event with less data than its
            // result claims is not read past its end.
            const std::size_t taken = std::min(static_cast<std::size_t>(e.reply.result), e.data.size());
            std::for_each(e.data.begin(), e.data.begin() + static_cast<std::ptrdiff_t>(taken),
                          [this](std::uint8_t c) { put_char(c); });
        }
    }
}

// A line feed starts a new line; a line that is full wraps onto the next;
// below the last line the text scrolls up by one.
void Driver::put_char(std::uint8_t c)
{
    if (c == '\n') {
        new_line();
        return;
    }
    if (c == '\r') {
        state_.text_column = 0;
        return;
    }
    // Other control characters are dropped without moving the cursor. Bytes from 0x80 up are kept,
    // one cell for each byte.
    if (c < 0x20)
        return;
    // The wrap waits for the next printable character. After 20 characters on a 20-column line the
    // column stands at 20, and a line feed then moves down one line, not two.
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
    // The top line is rotated to the back and blanked there, so the grid keeps its number of
    // lines. With 8 lines the row goes from 7 to 8 and is set back to 7.
    std::rotate(state_.text.begin(), state_.text.begin() + 1, state_.text.end());
    state_.text.back() = std::string(static_cast<std::size_t>(state_.text_size.columns), ' ');
    state_.text_row = state_.text_size.lines - 1;
}

void Driver::random_read(long asked, std::span<const std::uint8_t> given, Reply reply)
{
    Event e = make(EventKind::random_read);
    e.length = asked;
    e.data.assign(given.begin(), given.end());
    e.reply = reply;
    e.node = Node::random;
    record(std::move(e));
}

Reply Driver::called(Call call, Node node, long long count, Reply reply)
{
    Event e = make(EventKind::call);
    e.call = call;
    e.node = node;
    e.length = static_cast<long>(count);
    e.reply = reply;
    return record(std::move(e));
}

// Only recorded: the write faults count what reaches answer_write(), so a write refused earlier
// does not move their numbering.
Reply Driver::refused_write(std::span<const std::uint8_t> bytes, long length, Reply reply)
{
    Event e = make(EventKind::write);
    e.length = length;
    e.data.assign(bytes.begin(), bytes.end());
    e.reply = reply;
    return record(std::move(e));
}

void Driver::slept(SleepCall call, SleepTime duration, int clock)
{
    Event e = make(EventKind::sleep);
    e.sleep = call;
    e.duration = duration;
    e.clock = clock;
    record(std::move(e));
}

Reply RandomSource::read(std::span<std::uint8_t> out)
{
    // A read of no bytes succeeds even at the end of the script, where a longer one could get EIO.
    if (out.empty())
        return {0, 0};
    // With a limit of 100 and 90 bytes given, a read of 32 is cut to 10. At the limit the span
    // becomes empty, n stays 0 and the read is answered as the script's end.
    if (script_.limit)
        out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), *script_.limit - given_)));
    std::size_t n = std::min(script_.bytes.size() - next_, out.size());
    std::copy_n(script_.bytes.begin() + static_cast<std::ptrdiff_t>(next_), n, out.begin());
    next_ += n;
    // One read can span both sources: with 10 scripted bytes left and 32 asked for, `more` is
    // offered the other 22. Once it has returned 0 it is not called again.
    if (n < out.size() && script_.more && !over_) {
        const std::size_t more = script_.more(out.subspan(n));
        over_ = more == 0;
        n += more;
    }
    given_ += n;
    // The end shows only when a read gets nothing at all. A read that finds some bytes returns
    // that shorter count, and EIO or end of data waits for the next one.
    if (n == 0)
        return script_.fail_at_end ? Reply{-1, EIO} : Reply{0, 0};
    return {static_cast<long>(n), 0};
}

}  // namespace emu
