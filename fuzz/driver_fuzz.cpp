// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The emulator's driver model fed whatever a program might send: requests
// with any number and argument bytes (or an argument that cannot be read),
// writes of any length in either mode. It answers every call, records
// every call, and its picture and text grid stay whole.
#include "driver.h"
#include "fuzz_input.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A request number: mostly the driver's own, sometimes any.
unsigned long request(Bytes &in)
{
    static const unsigned long known[] = {LCD_REQ_CLEAR, LCD_REQ_MODE, LCD_REQ_PIXEL};
    const std::uint8_t pick = in.byte();
    if (pick < 192)
        return known[pick % 3];
    unsigned long r = 0;
    for (int i = 0; i < 8; i++)
        r = r << 8 | in.byte();
    return r;
}

bool well_formed(const emu::PanelState &p)
{
    const emu::TextSize size = p.text_size;
    if (p.text_row < 0 || p.text_row >= size.lines || p.text_column < 0 || p.text_column > size.columns)
        return false;
    if (p.text.size() != static_cast<std::size_t>(size.lines))
        return false;
    for (const std::string &line : p.text)
        if (line.size() != static_cast<std::size_t>(size.columns))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Bytes in(data, size);
    emu::Driver driver;
    std::size_t calls = 0;
    while (!in.empty()) {
        emu::Reply reply;
        const emu::PanelState before = driver.state();
        if (in.byte() & 1) {
            // The argument's bytes, or none at all: a pointer that cannot
            // be read.
            const bool readable = in.byte() & 1;
            const std::vector<std::uint8_t> argument = in.take(in.byte() % 8);
            const unsigned long number = request(in);
            reply = driver.ioctl(number, [&](std::size_t want) -> std::optional<std::vector<std::uint8_t>> {
                if (!readable)
                    return std::nullopt;
                std::vector<std::uint8_t> bytes = argument;
                bytes.resize(want);
                return bytes;
            });
            const bool known = number == LCD_REQ_CLEAR || number == LCD_REQ_MODE || number == LCD_REQ_PIXEL;
            if (!known)
                check(reply.result == -1 && reply.error == EINVAL);
            if (number == LCD_REQ_MODE && !readable)
                check(reply.result == -1 && reply.error == EFAULT);
        } else {
            std::size_t length = in.byte();
            length = length == 255 ? PANEL_FRAME_BYTES : length * 8 + in.byte() % 8;
            const std::vector<std::uint8_t> bytes = in.take(length);
            reply = driver.write(bytes);
            if (before.mode == emu::Mode::graphics && bytes.size() != PANEL_FRAME_BYTES) {
                check(reply.result == -1 && reply.error == EINVAL);
                check(driver.state().frame == before.frame);
            }
            if (reply.result >= 0)
                check(reply.result == static_cast<long>(bytes.size()));
        }
        calls++;
        // A refusal changes nothing on the panel.
        if (reply.result < 0) {
            check(reply.error > 0);
            check(driver.state().frame == before.frame && driver.state().mode == before.mode &&
                  driver.state().text == before.text);
        }
        check(well_formed(driver.state()));
        check(driver.events().size() == calls);
    }
    return 0;
}
