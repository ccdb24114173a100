// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "view.h"

#include <algorithm>
#include <cstdio>

namespace emu {

namespace {

// Each byte holds eight pixels stacked vertically, lowest bit uppermost, and bytes run left to
// right in bands of eight rows: pixel (3, 10) is bit 2 of byte PANEL_WIDTH + 3. The range is not
// checked, so callers keep x and y on the panel.
bool lit(const Frame &frame, int x, int y)
{
    return (frame[static_cast<std::size_t>((y / 8) * PANEL_WIDTH + x)] >> (y % 8)) & 1;
}

// UTF-8 for a code point of the Basic Multilingual Plane.
std::string utf8(unsigned cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Three bytes carry 4, 6 and 6 bits: 0x2800, the blank braille cell, becomes E2 A0 80.
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The width is given in terminal columns because a row's size() counts bytes, and a block or
// braille character takes three.
std::vector<std::string> framed(const std::vector<std::string> &rows, int width)
{
    std::string bar;
    for (int i = 0; i < width; i++)
        bar += "─";
    std::vector<std::string> out{"┌" + bar + "┐"};
    for (const std::string &row : rows)
        out.push_back("│" + row + "│");
    out.push_back("└" + bar + "┘");
    return out;
}

}  // namespace

std::vector<std::string> half_blocks(const Frame &frame)
{
    static const char *const cell[4] = {" ", "▀", "▄", "█"};
    std::vector<std::string> rows;
    for (int y = 0; y < PANEL_HEIGHT; y += 2) {
        std::string row;
        // The upper pixel is bit 0 of the index and the lower one bit 1, so a lone lower pixel
        // picks entry 2.
        for (int x = 0; x < PANEL_WIDTH; x++)
            row += cell[lit(frame, x, y) | (lit(frame, x, y + 1) << 1)];
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> braille(const Frame &frame)
{
    // Dot bits of a braille cell, by column and row within the cell.
    static const unsigned dot[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
    std::vector<std::string> rows;
    for (int y = 0; y < PANEL_HEIGHT; y += 4) {
        std::string row;
        for (int x = 0; x < PANEL_WIDTH; x += 2) {
            unsigned bits = 0;
            for (int dx = 0; dx < 2; dx++)
                for (int dy = 0; dy < 4; dy++)
                    if (lit(frame, x + dx, y + dy))
                        bits |= dot[dx][dy];
            // The low eight bits of the code point are the dots: top left and bottom right lit
            // give 0x81, so U+2881.
            row += utf8(0x2800 + bits);
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> panel_view(const Frame &picture, int columns, int lines)
{
    // Half blocks need 122 columns and 34 lines with the border.
    if (columns >= PANEL_WIDTH + 2 && lines >= PANEL_HEIGHT / 2 + 2)
        return framed(half_blocks(picture), PANEL_WIDTH);
    // Also used when even its own 62 x 18 cells do not fit; the rows are not cut here.
    return framed(braille(picture), PANEL_WIDTH / 2);
}

std::string status_line(const Status &s, int columns)
{
    char line[256];
    std::snprintf(line, sizeof line, "%s  %s  %.1f s  %.1f fps  %zu requests  (Ctrl-C ends)", s.program.c_str(),
                  s.mode == Mode::text ? "text" : "graphics", std::chrono::duration<double>(s.elapsed).count(),
                  s.frames_per_second, s.requests);
    // A negative width is raised to 0 first, since the cast would turn it into a huge count that
    // cuts nothing.
    return std::string(line).substr(0, static_cast<std::size_t>(std::max(columns, 0)));
}

double frame_rate(const std::vector<Event> &events, std::chrono::nanoseconds now)
{
    // Early in a run the window is the time run so far: 15 frames in 0.5 s give 30.
    const std::chrono::nanoseconds window = std::min<std::chrono::nanoseconds>(now, std::chrono::seconds(1));
    if (window <= std::chrono::nanoseconds::zero())
        return 0;
    // Events come in time order: only the last second's are looked at.
    int frames = 0;
    // Events after `now` are passed over without ending the walk, and only writes of exactly one
    // whole frame count.
    for (auto e = events.rbegin(); e != events.rend() && e->at > now - window; ++e)
        frames += e->kind == EventKind::write && e->length == PANEL_FRAME_BYTES && e->at <= now;
    return frames / std::chrono::duration<double>(window).count();
}

}  // namespace emu
