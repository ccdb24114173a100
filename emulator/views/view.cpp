// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "view.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace emu {

namespace {

// UTF-8 for a code point of the Basic Multilingual Plane.
std::string utf8(unsigned cp)
{
    std::string s;
    // The code point's size picks the number of bytes, each one after the first carrying six bits.
    // U+28FF takes the last branch: 0xE2 from the top four bits, then 0xA3 and 0xBF.
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// The pieces of a border.
struct Border {
    const char *top_left, *top_right, *bottom_left, *bottom_right, *across, *down;
};
constexpr Border box_drawing{"┌", "┐", "└", "┘", "─", "│"};
constexpr Border plain{"+", "+", "+", "+", "-", "|"};

// Puts a border around the rows, adding one character on each side and one line above and below.
// `width` counts characters, not bytes, and sizes only the bars: the rows are not padded, so each
// must already be that wide for the right edge to line up.
std::vector<std::string> framed(const std::vector<std::string> &rows, int width, const Border &border)
{
    std::string bar;
    for (int i = 0; i < width; i++)
        bar += border.across;
    std::vector<std::string> out{border.top_left + bar + border.top_right};
    for (const std::string &row : rows)
        out.push_back(border.down + row + border.down);
    out.push_back(border.bottom_left + bar + border.bottom_right);
    return out;
}

// How many pixels of the rectangle are drawn.
int drawn(const Frame &frame, int left, int top, int width, int height)
{
    // Checks no bounds itself, so the caller keeps the rectangle within the panel.
    int n = 0;
    for (int y = top; y < top + height; y++)
        for (int x = left; x < left + width; x++)
            n += lit(frame, x, y);
    return n;
}

}  // namespace

std::vector<std::string> half_blocks(const Frame &frame)
{
    // Indexed by two bits, the upper pixel as 1 and the lower as 2: an upper pixel alone gives
    // cell[1], both give cell[3].
    static const char *const cell[4] = {" ", "▀", "▄", "█"};
    std::vector<std::string> rows;
    for (int y = 0; y < PANEL_HEIGHT; y += 2) {
        std::string row;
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
            // The braille patterns start at U+2800 and add the dot bits: with only the top left
            // and bottom right pixels lit, bits is 0x01 | 0x80 and the character U+2881.
            row += utf8(0x2800 + bits);
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> ascii_cells(const Frame &frame, int width, int height)
{
    // With an odd height the lower half gets the extra row.
    const int half = height / 2;
    std::vector<std::string> rows;
    // Only whole cells are drawn, so pixels left over at the right or bottom edge are dropped.
    // Both cell sizes must be above zero, or these loops would not advance.
    for (int y = 0; y + height <= PANEL_HEIGHT; y += height) {
        std::string row;
        for (int x = 0; x + width <= PANEL_WIDTH; x += width) {
            const int upper = drawn(frame, x, y, width, half);
            const int lower = drawn(frame, x, y + half, width, height - half);
            // A full cell is tested for first, as it would otherwise read as ':'. In a 2 x 4 cell,
            // three pixels in the upper half and none in the lower give index 1, the apostrophe.
            if (upper + lower == width * height)
                row += '#';
            else
                row += " '.:"[(upper > 0 ? 1 : 0) + (lower > 0 ? 2 : 0)];
        }
        rows.push_back(row);
    }
    return rows;
}

Charset locale_charset()
{
    // Read without making it the process's locale, which would change how
    // numbers are read and written.
    const locale_t locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return Charset::ascii;  // setlocale would fail too and leave "C"
    // Compared before freelocale(), since the codeset's name may go with the locale.
    const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    freelocale(locale);
    return utf8 ? Charset::utf8 : Charset::ascii;
}

std::vector<std::string> panel_view(const Frame &picture, int columns, int lines, Charset charset)
{
    const bool ascii = charset == Charset::ascii;
    // The ASCII cells cover the same pixels as the characters they stand in for, so one width
    // serves the border in either charset.
    const Border &border = ascii ? plain : box_drawing;
    // Two rows to a character need 122 columns and 34 lines with the border.
    if (columns >= PANEL_WIDTH + 2 && lines >= PANEL_HEIGHT / 2 + 2)
        return framed(ascii ? ascii_cells(picture, 1, 2) : half_blocks(picture), PANEL_WIDTH, border);
    // Reached when either dimension is too small: a terminal of 200 x 30 gets this form despite
    // its width.
    return framed(ascii ? ascii_cells(picture, 2, 4) : braille(picture), PANEL_WIDTH / 2, border);
}

namespace {

double seconds(std::chrono::nanoseconds t) { return std::chrono::duration<double>(t).count(); }

// What the program does now, in the form that shows it is alive.
std::string activity(const Status &s)
{
    // The first case that holds wins, rates before ages. A program that has drawn a frame is told
    // by that frame's age even if a request came later. Both times are counted from the same start
    // as `elapsed`, so the difference is an age.
    char text[64];
    if (s.frames_per_second > 0)
        std::snprintf(text, sizeof text, "%.1f fps", s.frames_per_second);
    else if (s.requests_per_second > 0)
        std::snprintf(text, sizeof text, "%.0f requests/s", s.requests_per_second);
    else if (s.last_frame)
        std::snprintf(text, sizeof text, "frame %.1f s ago", seconds(s.elapsed - *s.last_frame));
    else if (s.last_request)
        std::snprintf(text, sizeof text, "request %.1f s ago", seconds(s.elapsed - *s.last_request));
    else
        std::snprintf(text, sizeof text, "no request yet");
    return text;
}

}  // namespace

std::string status_line(const Status &s, int columns)
{
    char numbers[128];
    // At 12.34 s with 25 frames per second and 300 requests this gives "12.3 s  25.0 fps  300
    // requests".
    std::snprintf(numbers, sizeof numbers, "%.1f s  %s  %zu requests", seconds(s.elapsed), activity(s).c_str(),
                  s.requests);
    std::string line = s.program + "  " + (s.mode == Mode::text ? "text" : "graphics") + "  " + numbers;
    // The warning goes in front because the line is cut from its right end: on a narrow terminal
    // the ending and the note are lost first.
    if (!s.warning.empty())
        line = s.warning + "  " + line;
    if (!s.note.empty())
        line += "  " + s.note;
    if (!s.ending.empty())
        line += "  (" + s.ending + ")";
    // A negative width becomes an empty line; cast unchecked, it would turn into a huge length and
    // cut nothing.
    return line.substr(0, static_cast<std::size_t>(std::max(columns, 0)));
}

}  // namespace emu
