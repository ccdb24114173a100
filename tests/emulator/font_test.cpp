// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Text mode drawn as pixels: the font read through FreeType, the grid its
// cell sets, and each character landing in its cell.
#include "driver.h"
#include "font.h"
#include "picture.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::filesystem::path misc_font(const char *name) { return emu::Font::default_file().parent_path() / name; }

// The default font's H and g as the font draws them: the g's tail shows
// where the baseline lies, one row above the cell's bottom.
const char *const letter_h =
    ".#...#\n"
    ".#...#\n"
    ".#...#\n"
    ".#####\n"
    ".#...#\n"
    ".#...#\n"
    ".#...#\n"
    "......\n";
const char *const letter_g =
    "......\n"
    "......\n"
    "..####\n"
    ".#...#\n"
    ".#...#\n"
    "..####\n"
    ".....#\n"
    "..###.\n";

std::vector<std::uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

emu::Frame text_on_panel(const std::string &text, const emu::Font &font)
{
    emu::Driver d({}, emu::Driver::Clock::now(), font.grid());
    d.write(bytes_of(text));
    return emu::draw_text(d.state().text, font);
}

struct FontCase {
    const char *file;
    int width, height;
    emu::TextSize grid;
};

class Fonts : public testing::TestWithParam<FontCase> {};

TEST_P(Fonts, TheCellSetsTheGrid)
{
    const FontCase &c = GetParam();
    const emu::Font font = emu::Font::load(misc_font(c.file));
    EXPECT_EQ(font.cell_width(), c.width);
    EXPECT_EQ(font.cell_height(), c.height);
    EXPECT_EQ(font.grid().columns, c.grid.columns);
    EXPECT_EQ(font.grid().lines, c.grid.lines);

    // A full grid of characters: the last cell is the bottom-right one
    // that fits whole, and nothing is drawn past it.
    std::string text;
    for (int line = 0; line < c.grid.lines; line++)
        text += std::string(static_cast<std::size_t>(c.grid.columns), '#');
    const emu::Frame frame = text_on_panel(text, font);
    const int right = c.grid.columns * c.width, bottom = c.grid.lines * c.height;
    for (const Point &p : set_pixels(frame.data()))
        ASSERT_TRUE(p.x < right && p.y < bottom) << p.x << "," << p.y;
    EXPECT_NE(picture(frame.data(), right - c.width, bottom - c.height, right - 1, bottom - 1),
              picture(FrameBytes{}.data(), 0, 0, c.width - 1, c.height - 1))
        << "the last cell is drawn";
}

INSTANTIATE_TEST_SUITE_P(MiscFonts, Fonts,
                         testing::Values(FontCase{"clR6x8.pcf.gz", 6, 8, {20, 8}},
                                         FontCase{"5x8.pcf.gz", 5, 8, {24, 8}},
                                         FontCase{"4x6.pcf.gz", 4, 6, {30, 10}},
                                         FontCase{"6x10.pcf.gz", 6, 10, {20, 6}}),
                         [](const auto &param_info) {
                             std::string name = param_info.param.file;
                             return "cell_" + name.substr(0, name.find('.'));
                         });

TEST(Font, TheDefaultIsTheSixByEightCellOfTwentyColumnsAndEightLines)
{
    const emu::Font font = emu::Font::load(emu::Font::default_file());
    EXPECT_EQ(font.cell_width(), 6);
    EXPECT_EQ(font.cell_height(), 8);
    EXPECT_EQ(font.grid().columns, 20);
    EXPECT_EQ(font.grid().lines, 8);
}

// What Font::load says of a file, or "" when it reads it as a font.
std::string refusal(const std::filesystem::path &file)
{
    try {
        emu::Font::load(file);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

// The descriptors this process has open.
std::size_t descriptors_open()
{
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// A file that is no fixed bitmap font is refused with what is wrong with
// it; a pipe or a folder is refused before anything waits for it. A file
// refused keeps no descriptor open.
TEST(Font, FilesThatAreNoFixedBitmapFontAreRefusedSayingWhy)
{
    TempFile garbage("not-a-font.pcf"), cut("cut.pcf"), empty("empty.pcf"), pipe("pipe.pcf");
    std::ofstream(garbage.path) << "STARTFONT? no, a letter: " << std::string(200, '.') << "\n";
    std::ofstream(empty.path).flush();
    {
        // The first bytes of a real PCF font: its header, and no glyphs.
        std::ifstream font(misc_font("4x6.pcf.gz"), std::ios::binary);
        const std::string compressed{std::istreambuf_iterator<char>(font), std::istreambuf_iterator<char>()};
        std::ofstream(cut.path, std::ios::binary) << compressed.substr(0, 120);
    }
    ASSERT_EQ(mkfifo(pipe.path.c_str(), 0600), 0);
    const struct {
        std::string file, says;
    } cases[] = {
        {"/nonexistent/font.pcf.gz", "font: cannot read /nonexistent/font.pcf.gz: No such file or directory"},
        {garbage.path, "font: " + garbage.path + " is not a font that FreeType can read: unknown file format"},
        {cut.path, "font: " + cut.path + " is not a font that FreeType can read: "},
        {empty.path, "font: " + empty.path + " is empty"},
        {pipe.path, "font: " + pipe.path + " is not a regular file"},
        {testing::TempDir(), "font: " + testing::TempDir() + " is not a regular file"},
    };
    for (const auto &c : cases) {
        const std::size_t open_before = descriptors_open();
        const std::string why = refusal(c.file);
        EXPECT_EQ(why.substr(0, c.says.size()), c.says) << c.file;
        EXPECT_EQ(why.find("xfonts-base"), std::string::npos) << why;
        EXPECT_EQ(descriptors_open(), open_before) << c.file << ": refused, and kept open";
    }
}

TEST(TextMode, EachCharacterLandsInItsCell)
{
    const emu::Font font = emu::Font::load(emu::Font::default_file());
    // H in the first cell; g in column 3 of line 2; H in the last cell.
    const emu::Frame frame = text_on_panel("H\n\n   g\n\n\n\n\n" + std::string(19, ' ') + "H", font);
    EXPECT_EQ(picture(frame.data(), 0, 0, 5, 7), letter_h);
    EXPECT_EQ(picture(frame.data(), 18, 16, 23, 23), letter_g);
    EXPECT_EQ(picture(frame.data(), 114, 56, 119, 63), letter_h);
    EXPECT_EQ(pixels_set(frame.data()), 2 * 17 + 16) << "nothing outside the three cells\n"
                                                     << picture(frame.data());
}

TEST(TextMode, ALineThatWrapsOrScrollsMovesItsPixelsWithIt)
{
    const emu::Font font = emu::Font::load(emu::Font::default_file());
    // Twenty spaces fill line 0; the H wraps to the start of line 1.
    EXPECT_EQ(picture(text_on_panel(std::string(20, ' ') + "H", font).data(), 0, 8, 5, 15), letter_h);
    // Nine lines on eight: the first scrolls away, the H of line 1 moves up.
    const emu::Frame scrolled = text_on_panel("g\nH\n\n\n\n\n\n\n", font);
    EXPECT_EQ(picture(scrolled.data(), 0, 0, 5, 7), letter_h);
    EXPECT_EQ(pixels_set(scrolled.data()), 17);
}

TEST(TextMode, AByteTheFontLacksShowsItsDefaultGlyph)
{
    const emu::Font font = emu::Font::load(emu::Font::default_file());
    // The default font has ASCII only; Latin-1 letters get its box.
    const emu::Frame e_acute = text_on_panel("\xe9", font), y_umlaut = text_on_panel("\xff", font);
    EXPECT_GT(pixels_set(e_acute.data()), 0);
    EXPECT_EQ(e_acute, y_umlaut);
    EXPECT_NE(e_acute, text_on_panel("e", font));
}

TEST(TextMode, ThePanelShowsTextInTextModeAndTheFrameInGraphicsMode)
{
    const emu::Font font = emu::Font::load(emu::Font::default_file());
    emu::PanelState panel;
    panel.text[0][0] = 'H';
    panel.frame[0] = 0x01;
    panel.mode = emu::Mode::text;
    EXPECT_EQ(picture(emu::shown(panel, font).data(), 0, 0, 5, 7), letter_h);
    panel.mode = emu::Mode::graphics;
    EXPECT_EQ(emu::shown(panel, font), panel.frame);
}

}  // namespace
