// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Text mode drawn as pixels: the characters on the grid rendered with a
// fixed bitmap font, read through FreeType (PCF, BDF or an OpenType bitmap
// font), so that text looks on the emulated panel as on a real one.
#pragma once

#include "driver.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace emu {

class Font {
public:
    // Reads the first bitmap strike of a fixed-width font from a regular
    // file; throws std::runtime_error, whose message starts with `label`,
    // when the file cannot be read as one, saying why.
    static Font load(const std::filesystem::path &file, const std::string &label = "font");
    // The font that text mode is drawn with unless another is named: a
    // 6 x 8 cell, so that the grid is 20 columns by 8 lines.
    static std::filesystem::path default_file();

    int cell_width() const { return width_; }
    int cell_height() const { return height_; }
    // As many whole cells as fit on the panel.
    TextSize grid() const;
    // Whether the pixel at (x, y) of the cell that shows byte c is drawn.
    // Bytes are read as Latin-1; one the font lacks shows its default glyph.
    bool ink(std::uint8_t c, int x, int y) const;

private:
    Font(int width, int height)
        : width_(width), height_(height), cells_(256 * static_cast<std::size_t>(width * height))
    {
    }
    std::vector<std::uint8_t>::iterator cell(std::uint8_t c);

    int width_, height_;
    std::vector<std::uint8_t> cells_;  // width x height bytes a character, 1 where drawn
};

// The characters of the text grid drawn into a frame, each in its cell
// from the top-left corner; what lies past the last whole cell stays blank.
Frame draw_text(const TextGrid &text, const Font &font);

// What the panel shows, as pixels: its frame in graphics mode, its text
// drawn with the font in text mode.
Frame shown(const PanelState &panel, const Font &font);

}  // namespace emu
