// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "font.h"

#include "input_file.h"
#include "names.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>
#include <stdexcept>
#include <string>

namespace emu {

namespace {

using Library = std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)>;
using Face = std::unique_ptr<FT_FaceRec_, decltype(&FT_Done_Face)>;

[[noreturn]] void refuse(const std::string &label, const std::filesystem::path &file, const std::string &why)
{
    throw std::runtime_error(label + ": " + shown_name(file.string()) + " " + why);
}

// What FreeType says an error of its means, in its own words.
const char *freetype_says(FT_Error error)
{
// clang-format off
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (FT_ERROR_BASE(error)) {
#define FT_ERRORDEF(e, v, s) case v: return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
    // clang-format on
    return "an error it does not name";
}

Library open_library()
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        throw std::runtime_error("FreeType cannot start");
    return {library, &FT_Done_FreeType};
}

// The font's bytes as FreeType reads a file it opens itself: mapped, not
// read, whatever the file's size.
class Mapped {
public:
    Mapped(const InputFile &file, const std::string &label)
    {
        if (file.size() == 0)
            refuse(label, file.path(), "is empty");
        size_ = static_cast<std::size_t>(file.size());
        void *bytes = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.descriptor(), 0);
        if (bytes == MAP_FAILED) {
            // Taken first: the message's making may change errno.
            const int error = errno;
            throw std::runtime_error(label + ": cannot read " + shown_name(file.path().string()) + ": " +
                                     std::strerror(error));
        }
        bytes_ = static_cast<const FT_Byte *>(bytes);
    }
    ~Mapped() { munmap(const_cast<FT_Byte *>(bytes_), size_); }
    Mapped(const Mapped &) = delete;
    Mapped &operator=(const Mapped &) = delete;
    const FT_Byte *bytes() const { return bytes_; }
    FT_Long size() const { return static_cast<FT_Long>(size_); }

private:
    const FT_Byte *bytes_ = nullptr;
    std::size_t size_ = 0;
};

// The face at its first bitmap strike, which must be fixed-width: a text
// grid needs every character in a cell of the same size.
Face open_face(FT_Library library, const Mapped &font, const std::string &label, const std::filesystem::path &file)
{
    FT_Face face = nullptr;
    if (const FT_Error error = FT_New_Memory_Face(library, font.bytes(), font.size(), 0, &face); error != 0) {
        // FreeType's readers run past the end of a file shorter than the
        // headers they look for.
        const bool too_short = FT_ERROR_BASE(error) >= FT_Err_Invalid_Stream_Seek &&
                               FT_ERROR_BASE(error) <= FT_Err_Invalid_Stream_Operation;
        refuse(label, file,
               std::string("is not a font that FreeType can read: ") +
                   (too_short ? "it is too short for one (" : "") + freetype_says(error) + (too_short ? ")" : ""));
    }
    Face owned(face, &FT_Done_Face);
    if (!FT_HAS_FIXED_SIZES(face) || FT_Select_Size(face, 0) != 0)
        refuse(label, file, "has no bitmap strike");
    if (!FT_IS_FIXED_WIDTH(face))
        refuse(label, file, "is not a fixed-width font");
    return owned;
}

// Whether the pixel at (x, y) of a rendered glyph's bitmap is drawn; a
// greyscale bitmap counts from half intensity up.
bool bitmap_ink(const FT_Bitmap &bitmap, unsigned x, unsigned y)
{
    const unsigned char *row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
        return (row[x / 8] >> (7 - x % 8)) & 1;
    return row[x] >= 128;
}

}  // namespace

std::filesystem::path Font::default_file() { return PANEL_EMU_FONT_FILE; }

std::vector<std::uint8_t>::iterator Font::cell(std::uint8_t c)
{
    return cells_.begin() + static_cast<std::ptrdiff_t>(c) * width_ * height_;
}

namespace {

// The font's file, opened as a regular file only; the default one comes
// with a word on where to get it.
std::unique_ptr<InputFile> open_font_file(const std::filesystem::path &file, const std::string &label)
{
    try {
        return std::make_unique<InputFile>(file, label, InputFile::Kind::regular);
    } catch (const std::runtime_error &e) {
        if (file == Font::default_file() && access(file.c_str(), F_OK) != 0)
            throw std::runtime_error(std::string(e.what()) + " (it comes with Debian's xfonts-base)");
        throw;
    }
}

}  // namespace

Font Font::load(const std::filesystem::path &file, const std::string &label)
{
    // The bytes outlive the face, which reads them.
    const Mapped bytes(*open_font_file(file, label), label);
    Library library = open_library();
    Face face = open_face(library.get(), bytes, label, file);
    const FT_Size_Metrics &metrics = face->size->metrics;
    const int width = static_cast<int>(metrics.max_advance >> 6);
    const int ascent = static_cast<int>(metrics.ascender >> 6);
    const int height = ascent - static_cast<int>(metrics.descender >> 6);
    if (width <= 0 || height <= 0 || width > PANEL_WIDTH || height > PANEL_HEIGHT)
        refuse(label, file, "has a cell of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");

    Font font(width, height);
    for (unsigned code = 0; code < 256; code++) {
        // A code point the font lacks gives glyph 0, its default glyph.
        const FT_UInt glyph = FT_Get_Char_Index(face.get(), code);
        if (FT_Load_Glyph(face.get(), glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
            continue;
        const FT_GlyphSlot slot = face->glyph;
        auto out = font.cell(static_cast<std::uint8_t>(code));
        // The glyph's bitmap sits at its bearing from the cell's origin on
        // the baseline, `ascent` rows below the cell's top.
        for (unsigned y = 0; y < slot->bitmap.rows; y++)
            for (unsigned x = 0; x < slot->bitmap.width; x++) {
                const int cx = slot->bitmap_left + static_cast<int>(x);
                const int cy = ascent - slot->bitmap_top + static_cast<int>(y);
                if (cx >= 0 && cx < width && cy >= 0 && cy < height && bitmap_ink(slot->bitmap, x, y))
                    out[cy * width + cx] = 1;
            }
    }
    return font;
}

TextSize Font::grid() const { return {PANEL_WIDTH / width_, PANEL_HEIGHT / height_}; }

bool Font::ink(std::uint8_t c, int x, int y) const
{
    if (x < 0 || x >= width_ || y < 0 || y >= height_)
        return false;
    return cells_[(static_cast<std::size_t>(c) * static_cast<std::size_t>(height_) + static_cast<std::size_t>(y)) *
                      static_cast<std::size_t>(width_) +
                  static_cast<std::size_t>(x)] != 0;
}

Frame draw_text(const TextGrid &text, const Font &font)
{
    Frame frame{};
    const int w = font.cell_width(), h = font.cell_height();
    for (std::size_t line = 0; line < text.size(); line++)
        for (std::size_t column = 0; column < text[line].size(); column++) {
            const auto c = static_cast<std::uint8_t>(text[line][column]);
            const int left = static_cast<int>(column) * w, top = static_cast<int>(line) * h;
            if (left + w > PANEL_WIDTH || top + h > PANEL_HEIGHT)
                continue;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    if (font.ink(c, x, y))
                        putpixel(left + x, top + y, PIXEL_SET, frame.data());
        }
    return frame;
}

Frame shown(const PanelState &panel, const Font &font)
{
    return panel.mode == Mode::graphics ? panel.frame : draw_text(panel.text, font);
}

}  // namespace emu
