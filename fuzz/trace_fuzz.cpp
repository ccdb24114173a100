// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The trace reader that --replay uses, fed any text: it gives events or
// refuses the text with a TraceError, never anything else. Every event it
// gives is written out again as a line that reads back as the same event,
// and the panel rebuilt from the events stays whole.
#include "driver.h"
#include "fuzz_input.h"
#include "trace.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

bool same(const emu::Event &a, const emu::Event &b)
{
    const bool pixels =
        a.pixel.has_value() == b.pixel.has_value() &&
        (!a.pixel || (a.pixel->x == b.pixel->x && a.pixel->y == b.pixel->y && a.pixel->v == b.pixel->v));
    return a.at == b.at && a.kind == b.kind && a.request == b.request && a.mode == b.mode && pixels &&
           a.length == b.length && a.data == b.data && a.reply.result == b.reply.result &&
           (a.reply.result >= 0 || a.reply.error == b.reply.error) && a.node == b.node &&
           a.status.code == b.status.code && a.status.signal == b.status.signal;
}

bool well_formed(const emu::PanelState &p)
{
    if (p.text_row < 0 || p.text_row >= p.text_size.lines || p.text_column < 0 ||
        p.text_column > p.text_size.columns || p.text.size() != static_cast<std::size_t>(p.text_size.lines))
        return false;
    for (const std::string &line : p.text)
        if (line.size() != static_cast<std::size_t>(p.text_size.columns))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    emu::TraceReader reader(in);
    emu::Driver panel({}, emu::Driver::Clock::now(), {}, [](emu::Event &&) {});
    try {
        while (std::optional<emu::Event> e = reader.next()) {
            const std::string line = emu::format_event(*e, true);
            check(same(emu::parse_event(line), *e));
            panel.replay(*e);
            check(well_formed(panel.state()));
        }
    } catch (const emu::TraceError &) {
        // A text that is no trace is refused; that is all it may do.
    }
    return 0;
}
