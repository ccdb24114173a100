// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "names.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace emu {

namespace {

// How many bytes the printable character at the start of `text` takes:
// 0 when it is a control character or no UTF-8.
std::size_t printable_length(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return lead >= 0x20 && lead != 0x7f ? 1 : 0;
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || text.size() < length)
        return 0;
    std::uint32_t code = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; i++) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (byte(i) & 0x3f);
    }
    // The shortest form only, no surrogate, nothing past U+10FFFF, and no
    // C1 control (U+0080 to U+009F, which some terminals obey).
    static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || (code >= 0xd800 && code < 0xe000) || code > 0x10ffff || code < 0xa0)
        return 0;
    return length;
}

std::string hex(std::uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    return text;
}

// The text with what printable_length() refuses as \xHH; with `quoting`,
// '"' and '\' escaped too.
std::string escaped(std::string_view text, bool quoting, bool &changed)
{
    std::string out;
    changed = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = printable_length(text.substr(i));
        if (length == 0) {
            out += hex(static_cast<std::uint8_t>(text[i++]));
            changed = true;
            continue;
        }
        if (quoting && (text[i] == '"' || text[i] == '\\'))
            out += '\\';
        out += text.substr(i, length);
        i += length;
    }
    return out;
}

}  // namespace

std::string shown_name(std::string_view name)
{
    bool changed = false;
    const std::string quoted = escaped(name, true, changed);
    return changed ? "\"" + quoted + "\"" : std::string(name);
}

std::string printable(std::string_view message)
{
    bool changed = false;
    return escaped(message, false, changed);
}

std::string signal_named(int signal)
{
    const char *name = sigabbrev_np(signal);
    return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

std::string signal_described(int signal)
{
    const char *said = sigdescr_np(signal);
    return signal_named(signal) + (said ? std::string(" (") + said + ")" : "");
}

}  // namespace emu
