// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

namespace emu {

namespace {

// A mode without a name is written as its number, and mode_number reads either form back. The
// other writers down to format_event are paired in the same way with readers used by parse_event,
// so a word changed on one side must change on the other or written traces stop parsing.
std::string mode_name(int mode)
{
    if (mode == LCD_MODE_TEXT)
        return "LCD_MODE_TEXT";
    if (mode == LCD_MODE_BIN)
        return "LCD_MODE_BIN";
    return std::to_string(mode);
}

std::string signal_name(int signal)
{
    // sigabbrev_np gives the name without its SIG, or null for a signal it has no name for. Signal
    // 15 comes out as "SIGTERM", and a nameless one as "SIG" and its number, which signal_number
    // also takes.
    const char *abbreviation = sigabbrev_np(signal);
    return "SIG" + (abbreviation ? std::string(abbreviation) : std::to_string(signal));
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
            // Two digits are written whatever the byte, and unquoted takes exactly two. Byte 1
            // followed by the character 2 becomes \x012 and still reads back as those two bytes.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

// The drawn pixels of a frame, eight bytes at a time and without a popcount
// instruction (where the CPU has none, each popcount is a call into
// libgcc): a word's bits are summed in place, in pairs, then nibbles, then
// bytes; the byte sums of 30 words are added lane by lane (at most 240 a
// lane, which a byte holds), then the lanes. A frame is four such blocks.
int bits_set(const std::vector<std::uint8_t> &bytes)
{
    constexpr std::uint64_t pairs = 0x5555555555555555, nibbles = 0x3333333333333333, octets = 0x0f0f0f0f0f0f0f0f,
                            halves = 0x00ff00ff00ff00ff, each_half = 0x0001000100010001;
    constexpr std::size_t block = 30 * 8;
    std::uint64_t n = 0;
    std::size_t i = 0;
    for (; i + block <= bytes.size(); i += block) {
        std::uint64_t lanes = 0;
        for (std::size_t word = 0; word < block; word += 8) {
            std::uint64_t x;
            std::memcpy(&x, bytes.data() + i + word, 8);
            x -= (x >> 1) & pairs;
            x = (x & nibbles) + ((x >> 2) & nibbles);
            lanes += (x + (x >> 4)) & octets;
        }
        lanes = (lanes & halves) + ((lanes >> 8) & halves);
        n += (lanes * each_half) >> 48;
    }
    for (; i < bytes.size(); i++)
        for (unsigned b = bytes[i]; b; b &= b - 1)
            n++;
    return static_cast<int>(n);
}

// The two hex digits of every byte, so that a frame's 960 bytes are 960
// copies of two characters rather than 1,920 appends.
constexpr std::array<char, 512> digit_pairs = [] {
    std::array<char, 512> pairs{};
    for (std::size_t b = 0; b < 256; b++) {
        pairs[2 * b] = "0123456789abcdef"[b >> 4];
        pairs[2 * b + 1] = "0123456789abcdef"[b & 15];
    }
    return pairs;
}();

// The bytes' hex digits, put after what `out` holds.
void append_hex(std::string &out, const std::vector<std::uint8_t> &bytes)
{
    const std::size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    char *digits = out.data() + at;
    for (const std::uint8_t b : bytes) {
        std::memcpy(digits, &digit_pairs[2 * std::size_t{b}], 2);
        digits += 2;
    }
}

// The access mode and flags of an open, as the record keeps them:
// "O_RDWR|O_CLOEXEC". Access mode 3, which neither reads nor writes, is
// "O_ACCMODE".
struct FlagName {
    std::uint32_t bit;
    const char *name;
};
const FlagName flag_names[] = {
    {open_flag::create, "O_CREAT"},
    {open_flag::exclusive, "O_EXCL"},
    {open_flag::no_ctty, "O_NOCTTY"},
    {open_flag::truncate, "O_TRUNC"},
    {open_flag::append, "O_APPEND"},
    {open_flag::non_block, "O_NONBLOCK"},
    {open_flag::sync, "O_SYNC"},
    {open_flag::directory, "O_DIRECTORY"},
    {open_flag::close_on_exec, "O_CLOEXEC"},
    {open_flag::path, "O_PATH"},
};
const char *const access_names[] = {"O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE"};

std::string open_flags(std::uint32_t flags)
{
    std::string s = access_names[flags & open_flag::access_mode];
    for (const FlagName &f : flag_names)
        if (flags & f.bit)
            s += std::string("|") + f.name;
    return s;
}

// The clocks a sleep names, as every Linux numbers them.
struct ClockName {
    int clock;
    const char *name;
};
const ClockName clock_names[] = {
    {0, "CLOCK_REALTIME"}, {1, "CLOCK_MONOTONIC"}, {7, "CLOCK_BOOTTIME"}, {11, "CLOCK_TAI"}};

// A clock outside the table is written as its number, which clock_named accepts in place of a
// name.
std::string clock_name(int clock)
{
    for (const ClockName &c : clock_names)
        if (c.clock == clock)
            return c.name;
    return std::to_string(clock);
}

std::string seconds_of(SleepTime t)
{
    char text[40];
    std::snprintf(text, sizeof text, "%llu.%09u", static_cast<unsigned long long>(t.seconds), t.nanoseconds);
    return text;
}

// A sleep as the program asked for it, in its own unit.
std::string sleep_details(const Event &e)
{
    switch (e.sleep) {
    case SleepCall::sleep:
        return "sleep " + std::to_string(e.duration.seconds);
    case SleepCall::usleep:
        return "usleep " + std::to_string(e.duration.seconds * 1'000'000 + e.duration.nanoseconds / 1'000);
    case SleepCall::nanosleep:
        return "nanosleep " + seconds_of(e.duration);
    case SleepCall::clock_nanosleep:
        return "clock_nanosleep " + clock_name(e.clock) + " " + seconds_of(e.duration);
    case SleepCall::clock_nanosleep_until:
        return "clock_nanosleep " + clock_name(e.clock) + " TIMER_ABSTIME " + seconds_of(e.duration);
    }
    return "?";
}

std::string details(const Event &e)
{
    switch (e.kind) {
    case EventKind::open:
        return std::string("open ") + node_path(e.node) + (e.flags ? " " + open_flags(*e.flags) : "");
    case EventKind::call:
        return std::string(call_name(e.call)) + " " + node_path(e.node) + " " + std::to_string(e.length);
    case EventKind::sleep:
        return sleep_details(e);
    case EventKind::close:
        return std::string("close ") + node_path(e.node);
    case EventKind::release:
        return std::string("release ") + node_path(e.node);
    case EventKind::exit:
        return "exit " + (e.status.code >= 0 ? std::to_string(e.status.code) : signal_name(e.status.signal));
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
        return "write " + std::to_string(e.length) + " " + quoted(e.data);
    case EventKind::random_read: {
        std::string s = "read /dev/urandom " + std::to_string(e.length);
        for (std::uint8_t b : e.data) {
            s += ' ';
            s.append(&digit_pairs[2 * std::size_t{b}], 2);
        }
        return s;
    }
    }
    return "?";
}

bool is_frame_write(const Event &e) { return e.kind == EventKind::write && e.length == PANEL_FRAME_BYTES; }

// A frame's line is written in place, its 1,920 digits straight into the
// line: it is the one that every frame of a run makes.
void append_frame_details(std::string &line, const Event &e, bool frames)
{
    line += "write 960 pixels=";
    line += std::to_string(bits_set(e.data));
    if (frames && !e.data.empty()) {
        line += " frame=";
        append_hex(line, e.data);
    }
}

// The kinds that carry " = " and an answer. parse_event sorts the lines by the same division,
// refusing a result on the others and demanding one here, so a new kind has to be placed in both.
bool has_result(EventKind kind)
{
    return kind == EventKind::ioctl || kind == EventKind::write || kind == EventKind::random_read ||
           kind == EventKind::call;
}

}  // namespace

std::string request_name(unsigned long request)
{
    if (request == LCD_REQ_CLEAR)
        return "LCD_REQ_CLEAR";
    if (request == LCD_REQ_MODE)
        return "LCD_REQ_MODE";
    if (request == LCD_REQ_PIXEL)
        return "LCD_REQ_PIXEL";
    // Room for "0x", the sixteen digits of a 64-bit request and the ending null.
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%lx", request);
    return hex;
}

namespace {

// Whole microseconds, counted in integers: a time of days or years is
// written as exactly as one of a second.
void append_time(std::string &out, std::chrono::nanoseconds at)
{
    const long long us = std::max<long long>(std::chrono::duration_cast<std::chrono::microseconds>(at).count(), 0);
    char text[32];
    char *end = std::to_chars(text, text + sizeof text, us / 1'000'000).ptr;
    *end++ = '.';
    long long decimals = us % 1'000'000;
    for (int i = 5; i >= 0; i--, decimals /= 10)
        end[i] = static_cast<char>('0' + decimals % 10);
    out.append(text, end + 6);
}

std::string time_text(std::chrono::nanoseconds at)
{
    std::string text;
    append_time(text, at);
    return text;
}

}  // namespace

std::string format_event(const Event &e, bool frames)
{
    std::string line;
    // Room for the frame's digits and for what comes before and after them.
    line.reserve(64 + (frames && is_frame_write(e) ? 2 * e.data.size() : 0));
    append_time(line, e.at);
    line += ' ';
    if (is_frame_write(e))
        append_frame_details(line, e, frames);
    else
        line += details(e);
    if (!has_result(e.kind))
        return line;
    line += " = " + std::to_string(e.reply.result);
    if (e.reply.result < 0) {
        const char *name = strerrorname_np(e.reply.error);
        line += " " + (name ? std::string(name) : std::to_string(e.reply.error));
    }
    return line;
}

// Reading a trace back: each line is split at its last " = " into what
// was asked and what the driver answered, and each part read word by word.
// Every number is read strictly, within the range of what it counts.
namespace {

using std::string_view;

// Being noreturn, it can end a function that returns a value, as in error_number. The message has
// no line number; TraceReader::next puts it in front.
[[noreturn]] void bad(const std::string &why) { throw TraceError(why); }

// A piece of a bad line as a message shows it: in quotes, its first bytes
// only, and a byte that is no printable ASCII as \xHH, so that a line of
// megabytes or of control bytes stays one short line on the terminal.
std::string excerpt(string_view text)
{
    constexpr std::size_t shown = 40;
    std::string out = "\"";
    for (const char c : text.substr(0, shown)) {
        const auto byte = static_cast<unsigned char>(c);
        // A quote or a backslash of the text is shown in hex as well, so neither can be taken for
        // the closing quote or for an escape added here.
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
            out += c;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        out += hex;
    }
    out += '"';
    // The full size is given when something was cut: 40 bytes are shown whole, while 41 get "...
    // (41 bytes)".
    if (text.size() > shown)
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// The words of a line, one at a time.
class Words {
public:
    // Holds a view and no copy, so the text must outlive this object and the words it hands out.
    explicit Words(string_view text) : rest_(text) {}
    string_view next()
    {
        // Asking for a word that is not there is an error, so a reader of an optional word has to
        // ask done() first.
        if (rest_.empty())
            bad("a line that ends too early");
        const auto space = rest_.find(' ');
        const string_view word = rest_.substr(0, space);
        // Exactly one space is dropped. Two in a row give an empty word, which the number and name
        // readers refuse, and a single space at the very end leaves nothing over.
        rest_ = space == string_view::npos ? string_view{} : rest_.substr(space + 1);
        return word;
    }
    void expect(string_view word)
    {
        if (next() != word)
            bad("expected \"" + std::string(word) + "\"");
    }
    bool done() const { return rest_.empty(); }
    // What is left with its spaces intact. read_write needs this for a quoted text, which next()
    // would break at its first space.
    string_view rest() const { return rest_; }
    void finish()
    {
        if (!done())
            bad("unexpected " + excerpt(rest_));
    }

private:
    string_view rest_;
};

// An empty text is not a number. Letters pass in base 16, in either case, although the writers use
// small ones.
bool all_digits(string_view text, int base)
{
    if (text.empty())
        return false;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(base == 16 && hex))
            return false;
    }
    return true;
}

// A count or a number without a sign, at most `largest`.
unsigned long long unsigned_number(string_view text, unsigned long long largest, int base = 10)
{
    unsigned long long value = 0;
    // from_chars stops at the first character that does not fit and reports overflow as an error,
    // so the end and the error are both checked: "12a" stops early, and a value past 64 bits is
    // refused instead of wrapping.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (!all_digits(text, base) || error != std::errc{} || end != text.data() + text.size() || value > largest)
        bad("not a number of its range: " + excerpt(text));
    return value;
}

// A number that may be negative, within [smallest, largest].
long long signed_number(string_view text, long long smallest, long long largest)
{
    const bool negative = !text.empty() && text[0] == '-';
    const string_view digits = negative ? text.substr(1) : text;
    // The bound for a negative number is the size of `smallest`, taken in unsigned arithmetic
    // because the most negative value has no positive twin. For a smallest of -2147483648 it is
    // 2147483648, one more than the positive side allows.
    const unsigned long long magnitude =
        unsigned_number(digits, negative ? 0 - static_cast<unsigned long long>(smallest)
                                         : static_cast<unsigned long long>(largest));
    return negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
}

long long_number(string_view text)
{
    return static_cast<long>(
        signed_number(text, std::numeric_limits<long>::min(), std::numeric_limits<long>::max()));
}

long count(string_view text) { return static_cast<long>(unsigned_number(text, std::numeric_limits<long>::max())); }

std::uint8_t byte_value(string_view text) { return static_cast<std::uint8_t>(unsigned_number(text, 255)); }

// The value of each character as a hex digit, in either case; 0x80 when it
// is none.
constexpr std::array<std::uint8_t, 256> digit_values = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(0x80);
    for (std::size_t c = 0; c < 10; c++)
        values['0' + c] = static_cast<std::uint8_t>(c);
    for (std::size_t c = 0; c < 6; c++)
        values['a' + c] = values['A' + c] = static_cast<std::uint8_t>(10 + c);
    return values;
}();

// Two hex digits.
std::uint8_t hex_byte(string_view text)
{
    if (text.size() != 2)
        bad("not a byte in hex: " + excerpt(text));
    const unsigned high = digit_values[static_cast<unsigned char>(text[0])];
    const unsigned low = digit_values[static_cast<unsigned char>(text[1])];
    if ((high | low) & 0x80)
        bad("not a number of its range: " + excerpt(text));
    return static_cast<std::uint8_t>(high << 4 | low);
}

// The value of a word "name=value".
string_view field(string_view word, string_view name)
{
    // The name and its "=" are compared together, so "xy=3" is not a field "x". A word shorter
    // than that just compares unequal.
    if (word.substr(0, name.size() + 1) != std::string(name) + "=")
        bad("expected " + std::string(name) + "=");
    return word.substr(name.size() + 1);
}

// The bytes that pairs of hex digits give: a frame's 1,920 digits are
// looked up in a table and checked once, at the end.
std::vector<std::uint8_t> from_hex(string_view hex)
{
    if (hex.size() % 2)
        bad("an odd number of hex digits");
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    unsigned wrong = 0;
    for (std::size_t i = 0; i < bytes.size(); i++) {
        const unsigned high = digit_values[static_cast<unsigned char>(hex[2 * i])];
        const unsigned low = digit_values[static_cast<unsigned char>(hex[2 * i + 1])];
        wrong |= high | low;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (wrong & 0x80)
        for (std::size_t i = 0; i < hex.size(); i += 2)
            hex_byte(hex.substr(i, 2));  // says which pair is none
    return bytes;
}

// The largest time a record can hold, in whole seconds.
constexpr unsigned long long latest_second =
    static_cast<unsigned long long>(std::chrono::nanoseconds::max().count() / 1'000'000'000) - 1;

// The seconds since the start, with their six decimals.
std::chrono::nanoseconds time_stamp(string_view text)
{
    const auto dot = text.find('.');
    // The length from the dot on must be 7, the dot and six digits, so "1.5" is refused and not
    // guessed at. Both sides must be plain digits.
    if (dot == string_view::npos || text.size() - dot != 7 || !all_digits(text.substr(0, dot), 10) ||
        !all_digits(text.substr(dot + 1), 10))
        bad("not a time stamp: " + excerpt(text));
    // Up to 19 digits fit an unsigned 64-bit number, so with longer ones turned away first the
    // conversion cannot overflow, and a time that is too late gets this message and not the
    // general one. The last second allowed is one short of the limit, which leaves room for the
    // fraction.
    if (dot > 19 ||
        unsigned_number(text.substr(0, dot), std::numeric_limits<unsigned long long>::max()) > latest_second)
        bad("a time past " + std::to_string(latest_second) + " s: " + excerpt(text));
    return std::chrono::seconds(unsigned_number(text.substr(0, dot), latest_second)) +
           std::chrono::microseconds(unsigned_number(text.substr(dot + 1), 999'999));
}

int error_number(string_view name)
{
    if (!name.empty() && name[0] >= '0' && name[0] <= '9')
        return static_cast<int>(unsigned_number(name, std::numeric_limits<int>::max()));
    // The names are found by asking the library for each number in turn, so the reader knows the
    // same names as format_event. A number with no name gives null and is skipped.
    for (int e = 1; e < 4096; e++)
        if (const char *known = strerrorname_np(e); known && name == known)
            return e;
    bad("not an error name: " + excerpt(name));
}

int signal_number(string_view name)
{
    if (name.substr(0, 3) != "SIG")
        bad("not a signal: " + excerpt(name));
    name = name.substr(3);
    // A signal written by number, such as "SIG40", must lie below NSIG. A leading 0 is not taken
    // as a number and ends in the error below.
    if (!name.empty() && name[0] >= '1' && name[0] <= '9')
        return static_cast<int>(unsigned_number(name, NSIG - 1));
    for (int s = 1; s < NSIG; s++)
        if (const char *known = sigabbrev_np(s); known && name == known)
            return s;
    bad("not a signal: " + excerpt("SIG" + std::string(name)));
}

unsigned long request_number(string_view name)
{
    // Comparing with what request_name writes keeps one list of spellings for both directions.
    for (unsigned long r : {LCD_REQ_CLEAR, LCD_REQ_MODE, LCD_REQ_PIXEL})
        if (name == request_name(r))
            return r;
    if (name.substr(0, 2) != "0x")
        bad("not a request: " + excerpt(name));
    // The digits after "0x" go through the strict reader, so a bare "0x" is refused.
    return static_cast<unsigned long>(
        unsigned_number(name.substr(2), std::numeric_limits<unsigned long>::max(), 16));
}

int mode_number(string_view name)
{
    if (name == "LCD_MODE_TEXT")
        return LCD_MODE_TEXT;
    if (name == "LCD_MODE_BIN")
        return LCD_MODE_BIN;
    return static_cast<int>(signed_number(name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::uint32_t flags_named(string_view text)
{
    std::uint32_t flags = 0;
    bool access = false;
    while (!text.empty()) {
        const auto bar = text.find('|');
        const string_view name = text.substr(0, bar);
        text = bar == string_view::npos ? string_view{} : text.substr(bar + 1);
        bool known = false;
        // O_ACCMODE too: Linux opens with access mode 3 for ioctls alone.
        for (std::uint32_t mode = 0; mode <= open_flag::access_mode && !access; mode++)
            if (name == access_names[mode]) {
                flags |= mode;
                access = known = true;
            }
        for (const FlagName &f : flag_names)
            if (!known && name == f.name) {
                flags |= f.bit;
                known = true;
            }
        if (!known)
            bad("not an open flag: " + std::string(name));
    }
    if (!access)
        bad("an open without its access mode");
    return flags;
}

// A clock by its name or number; a process's or a thread's CPU clock has
// a negative one.
int clock_named(string_view name)
{
    for (const ClockName &c : clock_names)
        if (name == c.name)
            return c.clock;
    return static_cast<int>(signed_number(name, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Seconds with nine decimals, at most the longest time the kernel sleeps
// (a 64-bit time_t's seconds).
SleepTime seconds_named(string_view text)
{
    const auto dot = text.find('.');
    if (dot == string_view::npos || text.size() - dot != 10)
        bad("not seconds with nine decimals: " + excerpt(text));
    return {unsigned_number(text.substr(0, dot), std::numeric_limits<std::int64_t>::max()),
            static_cast<std::uint32_t>(unsigned_number(text.substr(dot + 1), 999'999'999))};
}

// A sleep's line after its time: "usleep 80000", "clock_nanosleep
// CLOCK_MONOTONIC 0.080000000", ...
bool read_sleep(string_view what, Words &w, Event &e)
{
    e.kind = EventKind::sleep;
    if (what == "sleep") {
        e.sleep = SleepCall::sleep;
        e.duration = {unsigned_number(w.next(), std::numeric_limits<unsigned int>::max()), 0};
    } else if (what == "usleep") {
        e.sleep = SleepCall::usleep;
        const std::uint64_t us = unsigned_number(w.next(), std::numeric_limits<unsigned int>::max());
        e.duration = {us / 1'000'000, static_cast<std::uint32_t>(us % 1'000'000 * 1'000)};
    } else if (what == "nanosleep") {
        e.sleep = SleepCall::nanosleep;
        e.duration = seconds_named(w.next());
    } else if (what == "clock_nanosleep") {
        e.clock = clock_named(w.next());
        string_view next = w.next();
        e.sleep = SleepCall::clock_nanosleep;
        if (next == "TIMER_ABSTIME") {
            e.sleep = SleepCall::clock_nanosleep_until;
            next = w.next();
        }
        e.duration = seconds_named(next);
    } else {
        return false;
    }
    w.finish();
    return true;
}

std::optional<Call> call_named(string_view name)
{
    // Relies on the calls being numbered from 0 without gaps and ioctl being the last: a call
    // placed after it would not be recognised here.
    for (int c = 0; c <= static_cast<int>(Call::ioctl); c++)
        if (name == call_name(static_cast<Call>(c)))
            return static_cast<Call>(c);
    return std::nullopt;
}

Node node_named(string_view name)
{
    for (Node node : {Node::panel, Node::random})
        if (name == node_path(node))
            return node;
    bad("not an emulated node: " + excerpt(name));
}

// The bytes of a C string literal as quoted() writes it.
std::vector<std::uint8_t> unquoted(string_view text)
{
    // The size is checked first, because a lone quote is both front and back and would otherwise
    // pass as a whole literal.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        bad("expected a quoted text");
    text = text.substr(1, text.size() - 2);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            bytes.push_back(static_cast<std::uint8_t>(text[i]));
            continue;
        }
        // A backslash at the very end has nothing after it. It is given a null as its escape,
        // which matches no case and ends in the error.
        const char escape = i + 1 < text.size() ? text[++i] : '\0';
        if (escape == 'n')
            bytes.push_back('\n');
        else if (escape == '"' || escape == '\\')
            bytes.push_back(static_cast<std::uint8_t>(escape));
        else if (escape == 'x' && i + 2 < text.size()) {
            bytes.push_back(hex_byte(text.substr(i + 1, 2)));
            // Steps over the two digits just read; the loop steps over the x.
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
    if (w.done())
        return;
    const string_view argument = w.next();
    if (argument.substr(0, 2) == "x=") {
        // The order matters, since each next() takes a word: values in braces are evaluated from
        // left to right, so y is read before v. In a plain call's arguments that order would not
        // be guaranteed.
        e.pixel = lcd_pixel{byte_value(field(argument, "x")), byte_value(field(w.next(), "y")),
                            byte_value(field(w.next(), "v"))};
    } else {
        e.mode = mode_number(argument);
    }
    w.finish();
}

void read_write(Words &w, Event &e)
{
    e.length = count(w.next());
    if (e.length != PANEL_FRAME_BYTES) {
        e.data = unquoted(w.rest());
        return;  // its length is checked with its answer
    }
    const int pixels = static_cast<int>(unsigned_number(field(w.next(), "pixels"), PANEL_FRAME_BYTES * 8));
    if (w.done())
        return;
    e.data = from_hex(field(w.next(), "frame"));
    w.finish();
    if (e.data.size() != PANEL_FRAME_BYTES || bits_set(e.data) != pixels)
        bad("a frame that does not match its write");
}

void read_random(Words &w, Event &e)
{
    w.expect("/dev/urandom");
    e.length = count(w.next());
    while (!w.done())
        e.data.push_back(hex_byte(w.next()));
}

Reply read_reply(string_view text)
{
    Words w(text);
    Reply r;
    r.result = long_number(w.next());
    // A failure must name its error, and after a success any further word is refused by finish():
    // "-1 EINVAL" and "960" are whole answers, "-1" alone is not.
    if (r.result < 0)
        r.error = error_number(w.next());
    w.finish();
    return r;
}

// What the driver's own record always holds: an answer that fits the request.
void check_answer(const Event &e)
{
    const long result = e.reply.result;
    if (result < -1 || (result == -1 && e.reply.error == 0))
        bad("a failed call answers -1 and its error");
    if (e.kind == EventKind::write && result >= 0 && e.data.size() != static_cast<std::size_t>(e.length) &&
        e.length != PANEL_FRAME_BYTES)
        bad("a write that went through without its bytes");
    if (result > e.length && e.kind != EventKind::ioctl && e.kind != EventKind::call)
        bad("an answer of more bytes than were asked for");
    // A text write shows its bytes; one whose bytes could not be read
    // (refused with EFAULT) shows none.
    if (e.kind == EventKind::write && e.length != PANEL_FRAME_BYTES &&
        e.data.size() != static_cast<std::size_t>(e.length) && !(result < 0 && e.data.empty()))
        bad("a text that is not as long as the write");
    if (e.kind == EventKind::random_read && result >= 0 && e.data.size() != static_cast<std::size_t>(result))
        bad("a read that gave other bytes than it says");
    if (e.kind == EventKind::random_read && result < 0 && !e.data.empty())
        bad("a failed read that gave bytes");
}

// What the driver takes of a request: a mode that is a mode, a pixel on
// the panel, and an argument only where a request has one. A request
// that is none of the driver's is refused.
void check_request(const Event &e)
{
    const bool taken = e.reply.result >= 0;
    if (e.reply.result > 0)
        bad("an ioctl answers 0 or -1");
    if (e.request != LCD_REQ_MODE && e.mode)
        bad("a mode for a request that takes none");
    if (e.request != LCD_REQ_PIXEL && e.pixel)
        bad("a pixel for a request that takes none");
    if (!taken)
        return;
    if (e.request != LCD_REQ_CLEAR && e.request != LCD_REQ_MODE && e.request != LCD_REQ_PIXEL)
        bad("a request that the driver does not know, taken");
    if (e.request == LCD_REQ_MODE && (!e.mode || (*e.mode != LCD_MODE_TEXT && *e.mode != LCD_MODE_BIN)))
        bad("a mode request taken without a mode that is one");
    if (e.request == LCD_REQ_PIXEL &&
        (!e.pixel || e.pixel->x >= PANEL_WIDTH || e.pixel->y >= PANEL_HEIGHT || e.pixel->v > PIXEL_TOGGLE))
        bad("a pixel request taken without a pixel on the panel");
}

}  // namespace

Event parse_event(std::string_view text)
{
    const auto equals = text.rfind(" = ");
    Words w(text.substr(0, equals));
    Event e;
    e.at = time_stamp(w.next());
    const string_view what = w.next();
    const bool node_line = what == "open" || what == "close" || what == "release";
    if (equals == string_view::npos && read_sleep(what, w, e))
        return e;
    if (node_line || what == "exit") {
        if (node_line) {
            e.kind = what == "open" ? EventKind::open : what == "close" ? EventKind::close : EventKind::release;
            e.node = node_named(w.next());
            if (e.kind == EventKind::open && !w.done())
                e.flags = flags_named(w.next());
        } else {
            e.kind = EventKind::exit;
            const string_view status = w.next();
            if (!status.empty() && status[0] >= '0' && status[0] <= '9')
                e.status = {static_cast<int>(unsigned_number(status, 255)), 0};
            else
                e.status = {-1, signal_number(status)};
        }
        w.finish();
        if (equals != string_view::npos)
            bad("an open, close, release or exit has no result");
        return e;
    }
    if (equals == string_view::npos)
        bad("a request without its result");
    const std::optional<Call> call = call_named(what);
    const bool on_a_node = !w.done() && w.rest().substr(0, 1) == "/";
    if (call && on_a_node && !(what == "read" && w.rest().substr(0, 13) == "/dev/urandom ")) {
        e.kind = EventKind::call;
        e.call = *call;
        e.node = node_named(w.next());
        e.length = long_number(w.next());
        w.finish();
    } else if (what == "ioctl") {
        e.kind = EventKind::ioctl;
        read_ioctl(w, e);
    } else if (what == "write") {
        e.kind = EventKind::write;
        read_write(w, e);
    } else if (what == "read") {
        e.kind = EventKind::random_read;
        read_random(w, e);
    } else {
        bad("not a request: " + excerpt(what));
    }
    e.reply = read_reply(text.substr(equals + 3));
    check_answer(e);
    if (e.kind == EventKind::ioctl)
        check_request(e);
    return e;
}

// The most bytes taken from the stream at once: a string stream holds the
// whole trace ready, and a few KiB keep the copies short.
constexpr std::size_t taken_at_once = 4096;

// The next line, without its line end; false at the end of the trace. A
// line is looked for no further than longest_trace_line.
bool TraceReader::read_line(string_view &line)
{
    for (std::size_t searched = start_;;) {
        char *const begin = taken_.data() + start_;
        if (const void *end = std::memchr(taken_.data() + searched, '\n', end_ - searched)) {
            line = string_view(begin, static_cast<std::size_t>(static_cast<const char *>(end) - begin));
            start_ += line.size() + 1;
            return true;
        }
        const std::size_t have = end_ - start_;
        if (have > longest_trace_line)
            throw TraceError("line " + std::to_string(line_ + 1) + ": longer than " +
                             std::to_string(longest_trace_line) + " bytes, which no trace line is; it starts " +
                             excerpt(string_view(begin, 40)));
        if (at_end_) {
            line = string_view(begin, have);
            start_ = end_;
            return have > 0;
        }
        // What has been searched is the start of the line; more follows it.
        searched = have;
        take_more();
    }
}

bool TraceReader::ready()
{
    for (;;) {
        const std::size_t have = end_ - start_;
        if (at_end_ || have > longest_trace_line || (have > 0 && std::memchr(taken_.data() + start_, '\n', have)))
            return true;
        if (!in_.rdbuf() || in_.rdbuf()->in_avail() == 0)
            return false;
        take_more();
    }
}

// What is left of the bytes taken, the start of a line, goes to the front
// of the room, and more of the stream's bytes after it.
void TraceReader::take_more()
{
    const std::size_t have = end_ - start_;
    std::memmove(taken_.data(), taken_.data() + start_, have);
    start_ = 0;
    end_ = have;
    take(std::min(longest_trace_line + 1 - have, taken_at_once));
}

// More of the stream's bytes, at most `most`: those its buffer holds now,
// or, when it holds none, those that its next read gives. So the reader
// never waits for more than the stream would give a byte at a time.
void TraceReader::take(std::size_t most)
{
    std::streambuf *source = in_.rdbuf();
    if (!source || source->sgetc() == std::char_traits<char>::eof()) {
        at_end_ = true;
        in_.setstate(std::ios::eofbit);
        return;
    }
    // A source without a buffer of its own gives one byte at a time.
    const std::size_t ready =
        std::min(static_cast<std::size_t>(std::max<std::streamsize>(source->in_avail(), 1)), most);
    // The room grows to the longest line and a take, and is kept.
    if (taken_.size() < end_ + ready)
        taken_.resize(end_ + ready);
    end_ += static_cast<std::size_t>(
        std::max<std::streamsize>(source->sgetn(taken_.data() + end_, static_cast<std::streamsize>(ready)), 0));
}

std::optional<Event> TraceReader::next()
{
    for (string_view text; read_line(text);) {
        line_++;
        // A trace that passed through an editor may end its lines in CR LF.
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (text.empty())
            continue;
        Event e;
        try {
            e = parse_event(text);
        } catch (const TraceError &error) {
            throw TraceError("line " + std::to_string(line_) + ": " + error.what());
        }
        if (exit_line_)
            throw TraceError("line " + std::to_string(line_) + ": after the exit on line " +
                             std::to_string(*exit_line_) + ": a trace ends at the program's exit");
        if (last_at_ && e.at < *last_at_)
            throw TraceError("line " + std::to_string(line_) + ": its time, " + time_text(e.at) +
                             ", is before line " + std::to_string(last_line_) + "'s, " + time_text(*last_at_) +
                             ": a trace's times never go back");
        last_at_ = e.at;
        last_line_ = line_;
        if (e.kind == EventKind::exit)
            exit_line_ = line_;
        return e;
    }
    return std::nullopt;
}

// Reads to the end or throws at the first bad line, in which case the events read so far are lost.
// A caller that wants them one at a time uses TraceReader itself.
std::vector<Event> parse_trace(std::istream &in)
{
    std::vector<Event> events;
    TraceReader reader(in);
    while (std::optional<Event> e = reader.next())
        events.push_back(std::move(*e));
    return events;
}

}  // namespace emu
