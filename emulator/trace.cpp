#include "trace.h"

#include <cstdio>
#include <cstring>

namespace emu {

namespace {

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
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

int bits_set(const std::vector<std::uint8_t> &bytes)
{
    int n = 0;
    for (std::uint8_t b : bytes)
        n += __builtin_popcount(b);
    return n;
}

std::string details(const Event &e)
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
        if (e.length == PANEL_FRAME_BYTES)
            return "write 960 pixels=" + std::to_string(bits_set(e.data));
        return "write " + std::to_string(e.length) + " " + quoted(e.data);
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

std::string format_event(const Event &e)
{
    char at[32];
    std::snprintf(at, sizeof at, "%.6f ", std::chrono::duration<double>(e.at).count());
    std::string line = at + details(e);
    if (e.kind == EventKind::open || e.kind == EventKind::close)
        return line;
    line += " = " + std::to_string(e.reply.result);
    if (e.reply.result < 0)
        line += std::string(" ") + (strerrorname_np(e.reply.error) ? strerrorname_np(e.reply.error) : "?");
    return line;
}

}  // namespace emu
