// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "trace.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace emu {

namespace {

// A mode without a name is written as a decimal number, which mode_number() reads back.
std::string mode_name(int mode)
{
    if (mode == LCD_MODE_TEXT)
        return "LCD_MODE_TEXT";
    if (mode == LCD_MODE_BIN)
        return "LCD_MODE_BIN";
    return std::to_string(mode);
}

// Text as a C string literal, so that a trace line stays one line.
std::string quoted(const std::vector<std::uint8_t> &bytes)
{
    std::string out = "\"";
    for (std::uint8_t c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + static_cast<char>(c);
        else if (c >= 0x20 && c < 0x7f)
            out += static_cast<char>(c);
        else {
            // The escape has exactly two hex digits, so byte 9 becomes \x09. unquoted() depends on
            // that width to know where the escape ends.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

// Gives the pixels= count when a frame is written, and checks the frame against that count when it
// is read back.
int bits_set(const std::vector<std::uint8_t> &bytes)
{
    int n = 0;
    for (std::uint8_t b : bytes)
        n += __builtin_popcount(b);
    return n;
}

// High digit first, always two per byte: 10 becomes "0a". from_hex() relies on this to cut the
// string into pairs.
std::string hex_bytes(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Builds the part of the line between the time and the result. The read_* functions below parse
// exactly these forms, so a change to one side needs the same change on the other.
std::string details(const Event &e, bool frames)
{
    switch (e.kind) {
    case EventKind::open:
        return "open /dev/vesk/lcd0";
    case EventKind::close:
        return "close /dev/vesk/lcd0";
    case EventKind::ioctl: {
        std::string s = "ioctl " + request_name(e.request);
        if (e.mode)
            s += " " + mode_name(*e.mode);
        if (e.pixel)
            s += " x=" + std::to_string(e.pixel->x) + " y=" + std::to_string(e.pixel->y) +
                 " v=" + std::to_string(e.pixel->v);
        return s;
    }
    case EventKind::write:
        // Length alone decides between frame and text, whatever mode the panel is in; read_write()
        // makes the same test. Unless `frames` is set, only the count of set bits is kept, and the
        // picture cannot be rebuilt from the line.
        if (e.length == PANEL_FRAME_BYTES) {
            std::string s = "write 960 pixels=" + std::to_string(bits_set(e.data));
            if (frames && !e.data.empty())
                s += " frame=" + hex_bytes(e.data);
            return s;
        }
        return "write " + std::to_string(e.length) + " " + quoted(e.data);
    // The length is what the program asked for, and the bytes after it are what it was given,
    // which can be fewer.
    case EventKind::random_read: {
        std::string s = "read /dev/urandom " + std::to_string(e.length);
        for (std::uint8_t b : e.data) {
            char hex[8];
            std::snprintf(hex, sizeof hex, " %02x", b);
            s += hex;
        }
        return s;
    }
    }
    return "?";
}

}  // namespace

// An unknown request is written in hex with a 0x prefix, which request_number() uses to tell it
// from a name.
std::string request_name(unsigned long request)
{
    if (request == LCD_REQ_CLEAR)
        return "LCD_REQ_CLEAR";
    if (request == LCD_REQ_MODE)
        return "LCD_REQ_MODE";
    if (request == LCD_REQ_PIXEL)
        return "LCD_REQ_PIXEL";
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%lx", request);
    return hex;
}

// Writes one event as one line without a newline, in the form parse_event() reads. The time is
// rounded to microseconds, so an event at 1234567 ns is written as 0.001235 and reads back as
// 1235000 ns.
std::string format_event(const Event &e, bool frames)
{
    char at[32];
    std::snprintf(at, sizeof at, "%.6f ", std::chrono::duration<double>(e.at).count());
    std::string line = at + details(e, frames);
    if (e.kind == EventKind::open || e.kind == EventKind::close)
        return line;
    line += " = " + std::to_string(e.reply.result);
    if (e.reply.result < 0) {
        // strerrorname_np() gives null for a number it does not know; the number itself is then
        // written, and error_number() accepts either form.
        const char *name = strerrorname_np(e.reply.error);
        line += " " + (name ? std::string(name) : std::to_string(e.reply.error));
    }
    return line;
}

// Reading a trace back: each line is split at its last " = " into what
// was asked and what the driver answered, and each part read word by word.
namespace {

using std::string_view;

// Being noreturn lets functions such as error_number() end in a call to it without returning a
// value.
[[noreturn]] void bad(const std::string &why) { throw TraceError(why); }

// The words of a line, one at a time.
class Words {
public:
    // Only a view is held, so the text must outlive this object and the words taken from it.
    explicit Words(string_view text) : rest_(text) {}
    string_view next()
    {
        if (rest_.empty())
            bad("a line that ends too early");
        // Exactly one space separates words: two in a row yield an empty word between them, which
        // the number and name readers then reject.
        const auto space = rest_.find(' ');
        const string_view word = rest_.substr(0, space);
        rest_ = space == string_view::npos ? string_view{} : rest_.substr(space + 1);
        return word;
    }
    void expect(string_view word)
    {
        if (next() != word)
            bad("expected \"" + std::string(word) + "\"");
    }
    bool done() const { return rest_.empty(); }
    // What is left, unsplit, for a quoted text that may itself contain spaces.
    string_view rest() const { return rest_; }
    void finish()
    {
        if (!done())
            bad("unexpected \"" + std::string(rest_) + "\"");
    }

private:
    string_view rest_;
};

// The whole text must be the number: "12x", a leading space or plus sign, and a value that
// overflows all fail. A minus sign is accepted, so callers that need a range check it themselves.
// In base 16 no 0x prefix is allowed.
long long integer(string_view text, int base = 10)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        bad("not a number: \"" + std::string(text) + "\"");
    return value;
}

std::uint8_t byte_value(string_view text)
{
    const long long value = integer(text);
    if (value < 0 || value > 255)
        bad("not a byte: " + std::string(text));
    return static_cast<std::uint8_t>(value);
}

// The value of a word "name=value".
string_view field(string_view word, string_view name)
{
    // substr() clamps its length, so a word shorter than the name simply compares unequal. For the
    // name "x", the word "x=12" gives "12".
    if (word.substr(0, name.size() + 1) != std::string(name) + "=")
        bad("expected " + std::string(name) + "=");
    return word.substr(name.size() + 1);
}

std::vector<std::uint8_t> from_hex(string_view hex)
{
    if (hex.size() % 2)
        bad("an odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(integer(hex.substr(i, 2), 16)));
    return bytes;
}

// The seconds since the start, with their six decimals.
std::chrono::nanoseconds time_stamp(string_view text)
{
    // Seven characters from the dot on means exactly six decimals, so they can be read as whole
    // microseconds: "1.500000" is 1 s plus 500000 us. Minus signs are refused here because
    // integer() would accept them in either half.
    const auto dot = text.find('.');
    if (dot == string_view::npos || text.size() - dot != 7 || text[0] == '-' || text[dot + 1] == '-')
        bad("not a time stamp: \"" + std::string(text) + "\"");
    return std::chrono::seconds(integer(text.substr(0, dot))) +
           std::chrono::microseconds(integer(text.substr(dot + 1)));
}

int error_number(string_view name)
{
    if (!name.empty() && name[0] >= '0' && name[0] <= '9')
        return static_cast<int>(integer(name));
    // The library maps only numbers to names, so the name is searched for. 4095 is the highest
    // error number Linux uses.
    for (int e = 1; e < 4096; e++)
        if (const char *known = strerrorname_np(e); known && name == known)
            return e;
    bad("not an error name: " + std::string(name));
}

unsigned long request_number(string_view name)
{
    // Comparing with request_name() keeps the spelling of the names in one place.
    for (unsigned long r : {LCD_REQ_CLEAR, LCD_REQ_MODE, LCD_REQ_PIXEL})
        if (name == request_name(r))
            return r;
    if (name.substr(0, 2) != "0x")
        bad("not a request: " + std::string(name));
    return static_cast<unsigned long>(integer(name.substr(2), 16));
}

int mode_number(string_view name)
{
    if (name == "LCD_MODE_TEXT")
        return LCD_MODE_TEXT;
    if (name == "LCD_MODE_BIN")
        return LCD_MODE_BIN;
    return static_cast<int>(integer(name));
}

// The bytes of a C string literal as quoted() writes it.
std::vector<std::uint8_t> unquoted(string_view text)
{
    // The length test stops a single quote mark from passing as both the opening and the closing
    // one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        bad("expected a quoted text");
    text = text.substr(1, text.size() - 2);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            bytes.push_back(static_cast<std::uint8_t>(text[i]));
            continue;
        }
        // A backslash at the very end yields '\0', which matches no escape below and so is
        // rejected.
        const char escape = i + 1 < text.size() ? text[++i] : '\0';
        if (escape == 'n')
            bytes.push_back('\n');
        else if (escape == '"' || escape == '\\')
            bytes.push_back(static_cast<std::uint8_t>(escape));
        else if (escape == 'x' && i + 2 < text.size()) {
            bytes.push_back(static_cast<std::uint8_t>(integer(text.substr(i + 1, 2), 16)));
            // `i` stands on the x; this moves it to the second digit, and the loop's own step then
            // passes that.
            i += 2;
        } else {
            bad("a bad escape in a quoted text");
        }
    }
    return bytes;
}

void read_ioctl(Words &w, Event &e)
{
    e.request = request_number(w.next());
    // An ioctl recorded without an argument ends here, with mode and pixel left unset.
    if (w.done())
        return;
    const string_view argument = w.next();
    if (argument.substr(0, 2) == "x=") {
        // Braces guarantee that the initializers run left to right, so the next() calls take y
        // before v. Ordinary function arguments would not promise that order.
        e.pixel = lcd_pixel{byte_value(field(argument, "x")), byte_value(field(w.next(), "y")),
                            byte_value(field(w.next(), "v"))};
    } else {
        e.mode = mode_number(argument);
    }
    w.finish();
}

void read_write(Words &w, Event &e)
{
    e.length = static_cast<long>(integer(w.next()));
    if (e.length != PANEL_FRAME_BYTES) {
        e.data = unquoted(w.rest());
        if (e.data.size() != static_cast<std::size_t>(e.length))
            bad("a text that is not as long as the write");
        return;
    }
    const long long pixels = integer(field(w.next(), "pixels"));
    // Without a frame the data stays empty, and Replay::apply() passes over the write.
    if (w.done())
        return;
    e.data = from_hex(field(w.next(), "frame"));
    w.finish();
    // The bit count serves as a check on the frame, catching a changed hex digit that still leaves
    // the length right.
    if (e.data.size() != PANEL_FRAME_BYTES || bits_set(e.data) != pixels)
        bad("a frame that does not match its write");
}

void read_random(Words &w, Event &e)
{
    w.expect("/dev/urandom");
    e.length = static_cast<long>(integer(w.next()));
    while (!w.done())
        e.data.push_back(static_cast<std::uint8_t>(integer(w.next(), 16)));
}

Reply read_reply(string_view text)
{
    Words w(text);
    Reply r;
    r.result = static_cast<long>(integer(w.next()));
    // The error word is required after a negative result; after any other result finish() rejects
    // it.
    if (r.result < 0)
        r.error = error_number(w.next());
    w.finish();
    return r;
}

}  // namespace

// Fills the event from left to right: time, kind, arguments, then the reply. Each step takes its
// words from the same Words object, so their order must match the order format_event() writes.
Event parse_event(const std::string &line)
{
    const string_view text = line;
    // The last " = " is the right one because a quoted text may contain others: `write 5 "a = b" =
    // 5` must split after the closing quote. With none found, the whole line goes to the words.
    const auto equals = text.rfind(" = ");
    Words w(text.substr(0, equals));
    Event e;
    e.at = time_stamp(w.next());
    const string_view what = w.next();
    if (what == "open" || what == "close") {
        e.kind = what == "open" ? EventKind::open : EventKind::close;
        w.expect("/dev/vesk/lcd0");
        w.finish();
        if (equals != string_view::npos)
            bad("an open or close has no result");
        return e;
    }
    if (equals == string_view::npos)
        bad("a request without its result");
    if (what == "ioctl") {
        e.kind = EventKind::ioctl;
        read_ioctl(w, e);
    } else if (what == "write") {
        e.kind = EventKind::write;
        read_write(w, e);
    } else if (what == "read") {
        e.kind = EventKind::random_read;
        read_random(w, e);
    } else {
        bad("not a request: " + std::string(what));
    }
    e.reply = read_reply(text.substr(equals + 3));
    return e;
}

std::vector<Event> parse_trace(std::istream &in)
{
    std::vector<Event> events;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // Empty lines are counted before they are skipped, so that the number in an error matches
        // the line in the input.
        number++;
        if (line.empty())
            continue;
        try {
            events.push_back(parse_event(line));
        } catch (const TraceError &e) {
            // One bad line ends the whole reading, and the events parsed before it are dropped.
            throw TraceError("line " + std::to_string(number) + ": " + e.what());
        }
    }
    return events;
}

}  // namespace emu
