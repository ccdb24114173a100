// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Runs the trace's work on frames many times over, for callgrind to count
// the instructions that it takes:
//   trace_probe OPERATION CALLS
// trace_line writes a frame write's line as --trace FILE does;
// replayed_frame reads such lines back from a trace and applies each to a
// panel, as --replay does. hex_encode and hex_decode turn a frame's 960
// bytes into 1,920 hex digits and back with a table, a pair of digits a
// byte: the least that either of the others can cost, which their budgets
// are set against. The frames are fixed, so every run of the same build
// executes the same instructions. It prints what the calls did.
#include "probe.h"
#include "recording.h"
#include "trace.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Frames of noise, each another; a frame's bits are as dense as warpfield's
// or bartime's are sparse, which costs a table-driven encoder the same.
std::vector<emu::Event> frame_writes(long count)
{
    std::vector<emu::Event> writes;
    unsigned state = 1;
    for (long i = 0; i < count; i++) {
        emu::Event e;
        e.at = std::chrono::microseconds(80'000 * i);
        e.kind = emu::EventKind::write;
        e.length = PANEL_FRAME_BYTES;
        e.reply.result = PANEL_FRAME_BYTES;
        e.data.resize(PANEL_FRAME_BYTES);
        for (std::uint8_t &b : e.data) {
            state = state * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(state >> 16);
        }
        writes.push_back(std::move(e));
    }
    return writes;
}

void trace_lines(long calls)
{
    const std::vector<emu::Event> writes = frame_writes(16);
    std::size_t bytes = 0;
    for (long i = 0; i < calls; i++)
        bytes += emu::format_event(writes[static_cast<std::size_t>(i % 16)], true).size();
    std::printf("lines %ld bytes_per_line %.1f\n", calls, static_cast<double>(bytes) / static_cast<double>(calls));
}

void replayed_frames(long calls)
{
    std::string trace = "0.000000 ioctl LCD_REQ_MODE LCD_MODE_BIN = 0\n";
    for (const emu::Event &e : frame_writes(calls))
        trace += emu::format_event(e, true) + "\n";
    std::istringstream in(trace);
    emu::TraceReader reader(in);
    emu::Replay replay;
    long frames = 0;
    while (const std::optional<emu::Event> e = reader.next()) {
        replay.apply(*e);
        frames += e->kind == emu::EventKind::write;
    }
    std::printf("frames %ld pixels_of_the_last %d\n", frames, replay.state().pixels_set());
}

// Two digits a byte, from a table of the 256 pairs.
constexpr std::array<char, 512> digit_pairs = [] {
    std::array<char, 512> pairs{};
    for (int b = 0; b < 256; b++) {
        pairs[static_cast<std::size_t>(2 * b)] = "0123456789abcdef"[b >> 4];
        pairs[static_cast<std::size_t>(2 * b + 1)] = "0123456789abcdef"[b & 15];
    }
    return pairs;
}();

// The value of each character as a hex digit, 0x80 when it is none.
constexpr std::array<std::uint8_t, 256> digit_values = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(0x80);
    for (int c = 0; c < 10; c++)
        values[static_cast<std::size_t>('0' + c)] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; c++)
        values[static_cast<std::size_t>('a' + c)] = values[static_cast<std::size_t>('A' + c)] =
            static_cast<std::uint8_t>(10 + c);
    return values;
}();

}  // namespace

// Outside the anonymous namespace, so that callgrind can be told their names.
namespace reference {

[[gnu::noinline]] void hex_encode(const std::uint8_t *bytes, std::size_t count, char *digits)
{
    for (std::size_t i = 0; i < count; i++)
        std::memcpy(digits + 2 * i, &digit_pairs[2 * std::size_t{bytes[i]}], 2);
}

// False when a character is no hex digit.
[[gnu::noinline]] bool hex_decode(const char *digits, std::size_t count, std::uint8_t *bytes)
{
    unsigned wrong = 0;
    for (std::size_t i = 0; i < count; i++) {
        const unsigned high = digit_values[static_cast<unsigned char>(digits[2 * i])];
        const unsigned low = digit_values[static_cast<unsigned char>(digits[2 * i + 1])];
        wrong |= high | low;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return !(wrong & 0x80);
}

}  // namespace reference

namespace {

void hex_encodes(long calls)
{
    const std::vector<emu::Event> writes = frame_writes(16);
    char digits[2 * PANEL_FRAME_BYTES];
    unsigned sum = 0;
    for (long i = 0; i < calls; i++) {
        reference::hex_encode(writes[static_cast<std::size_t>(i % 16)].data.data(), PANEL_FRAME_BYTES, digits);
        sum += static_cast<unsigned char>(digits[i % sizeof digits]);
    }
    std::printf("frames %ld digit_sum %u\n", calls, sum);
}

void hex_decodes(long calls)
{
    std::vector<std::string> lines;
    for (const emu::Event &e : frame_writes(16)) {
        std::string digits(2 * PANEL_FRAME_BYTES, '\0');
        reference::hex_encode(e.data.data(), PANEL_FRAME_BYTES, digits.data());
        lines.push_back(std::move(digits));
    }
    std::uint8_t bytes[PANEL_FRAME_BYTES];
    long wrong = 0;
    unsigned sum = 0;
    for (long i = 0; i < calls; i++) {
        wrong += !reference::hex_decode(lines[static_cast<std::size_t>(i % 16)].data(), PANEL_FRAME_BYTES, bytes);
        sum += bytes[i % PANEL_FRAME_BYTES];
    }
    std::printf("frames %ld wrong %ld byte_sum %u\n", calls, wrong, sum);
}

}  // namespace

int main(int argc, char **argv)
{
    const ProbeOperation operations[] = {
        {"trace_line", trace_lines},
        {"replayed_frame", replayed_frames},
        {"hex_encode", hex_encodes},
        {"hex_decode", hex_decodes},
    };
    return run_probe("trace_probe", operations, argc, argv);
}
