// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The panel drawn with terminal characters, and the status line under it.
#pragma once

#include "driver.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace emu {

// Two pixel rows per character (upper and lower half blocks): 120 x 32.
std::vector<std::string> half_blocks(const Frame &frame);
// Eight pixels per character (braille dots, 2 x 4): 60 x 16.
std::vector<std::string> braille(const Frame &frame);

// For terminals that cannot show UTF-8: one character for each cell of
// `width` x `height` pixels, told by which of its halves hold a drawn
// pixel: none ' ', the upper '\'', the lower '.', both ':', and '#' when
// every pixel is drawn. A 1 x 2 cell reads like a half block, a 2 x 4 cell
// fits where braille would.
std::vector<std::string> ascii_cells(const Frame &frame, int width, int height);

// The characters a terminal can show.
enum class Charset { utf8, ascii };
// The character set of the locale the environment names (LC_ALL,
// LC_CTYPE, LANG), as setlocale(LC_ALL, "") would take it: UTF-8 when its
// codeset is UTF-8, ASCII otherwise (the C locale among them).
Charset locale_charset();

// What the panel shows, in the widest form that fits the given terminal
// size, framed by a border: two pixel rows to a character (half blocks, or
// ASCII) from 122 x 34 cells, 2 x 4 pixels to a character (braille, or
// ASCII) below, which needs 62 x 18; a smaller terminal cuts it.
std::vector<std::string> panel_view(const Frame &picture, int columns, int lines, Charset charset = Charset::utf8);
inline constexpr int smallest_view_columns = PANEL_WIDTH / 2 + 2;
inline constexpr int smallest_view_lines = PANEL_HEIGHT / 4 + 2;

// What the status line tells about the run. That the program is alive is
// told by what it does: frames per second while frames come often (over a
// quarter of a second of the last; 0 otherwise), requests per second while
// they do (a walk of pixels), and otherwise how long ago its last frame
// came (a clock that draws every ten seconds), or its last request.
struct Status {
    std::string program;
    Mode mode = Mode::text;
    std::chrono::nanoseconds elapsed{};
    double frames_per_second = 0;
    std::size_t requests = 0;
    double requests_per_second = 0;
    std::optional<std::chrono::nanoseconds> last_frame, last_request;  // when they came
    std::string warning;                 // what must be seen first, such as that the view is cut
    std::string note;                    // what the view itself tells, such as why it looks as it does
    std::string ending = "Ctrl-C ends";  // how the person watching ends the run, if worth saying
};

// The status as one line of at most `columns` characters.
std::string status_line(const Status &status, int columns);

}  // namespace emu
