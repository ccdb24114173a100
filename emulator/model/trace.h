// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// One line per request, for people and for comparing runs:
//   <seconds since start> <what> <details> = <result> [<errno name>]
// panel-emu-trace(5), man/panel-emu-trace.5, describes every line;
// parse_trace reads them back.
#pragma once

#include "driver.h"

#include <chrono>
#include <cstddef>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

std::string request_name(unsigned long request);
// With `frames`, the line of a frame write carries the frame's bytes, so
// that what the panel showed can be rebuilt from the trace.
std::string format_event(const Event &event, bool frames = false);

// A line that is not a trace line, or a trace with one.
struct TraceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The event that a trace line shows. A frame write's line without the
// frame's bytes gives an event with none. Throws TraceError.
Event parse_event(std::string_view line);

// The longest line a trace may have. A frame's line is some 2,000 bytes and
// the other requests' far fewer; a text write's, of 4096 bytes at most (the
// driver takes no more), some 16 KiB at most whatever its bytes. A source
// without line ends (a device, a file of zeros) is refused at this many
// bytes rather than read into memory whole.
inline constexpr std::size_t longest_trace_line = std::size_t{1} << 20;

// The events of a trace, one at a time, so that a trace of days is never
// held whole. Blank lines are skipped. Throws TraceError, which names the
// line: one that is no trace line or shows what the driver never does,
// one longer than longest_trace_line, one after the exit, or one whose
// time is before the line before's (two traces joined, say), which a
// replay would play at the wrong moments. What the stream's source
// throws when it cannot be read (a std::ios_base::failure, say) is passed
// on as it is. The reader takes the stream's bytes a buffer at a time,
// ahead of the line it gives (never waiting for more than the source has
// ready): read the stream through it alone.
class TraceReader {
public:
    explicit TraceReader(std::istream &in) : in_(in) {}
    std::optional<Event> next();
    // Whether next() can give its event, or say that there is none, without
    // waiting for the stream: a whole line is there, or the stream's end.
    // It takes what the stream has ready (its in_avail()) to see; a source
    // that cannot tell (in_avail() 0) has nothing ready. For a reader of a
    // pipe that waits for it elsewhere, with whatever else it waits for.
    bool ready();
    std::size_t line() const { return line_; }

private:
    bool read_line(std::string_view &line);
    void take_more();
    void take(std::size_t most);

    std::istream &in_;
    std::string taken_;      // room for the bytes taken from the stream
    std::size_t start_ = 0;  // where in taken_ the next line starts
    std::size_t end_ = 0;    // the end of the bytes taken
    bool at_end_ = false;    // the stream has given its last byte
    std::size_t line_ = 0;
    std::optional<std::chrono::nanoseconds> last_at_;
    std::size_t last_line_ = 0;  // the line of last_at_
    std::optional<std::size_t> exit_line_;
};

// Every event of a trace. Throws TraceError, which names the line.
std::vector<Event> parse_trace(std::istream &in);

}  // namespace emu
