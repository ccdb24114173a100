// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The panel as image files for bug reports and documents: each panel pixel
// a scale x scale block, drawn pixels dark on the pale green-grey of a
// real LCD, in a margin of the background two panel pixels wide.
#pragma once

#include "driver.h"
#include "output_file.h"
#include "recording.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct Rgb {
    std::uint8_t red, green, blue;
    bool operator==(const Rgb &) const = default;
};

inline constexpr Rgb lcd_background{0xB6, 0xC4, 0xA6};
inline constexpr Rgb lcd_ink{0x26, 0x2E, 0x29};
inline constexpr int image_margin = 2;  // in panel pixels

// The size of the image of the panel at a scale.
int image_width(int scale);
int image_height(int scale);

// The picture as text, for tests of one's own to compare: a line a row,
// top first, each pixel a character, '#' drawn and '.' blank; 64 lines of
// 120 characters, each line ended with a line feed.
std::string text_picture(const Frame &picture);
void write_text_picture(OutputFile &file, const Frame &picture);

// The picture as the bytes of a PNG file.
std::string png_bytes(const Frame &picture, int scale);
// Writes the picture as a PNG; throws std::runtime_error when it cannot.
void write_png(const std::filesystem::path &file, const Frame &picture, int scale);
void write_png(OutputFile &file, const Frame &picture, int scale);

// An animated GIF that loops, written still by still as they come, each
// shown until the time given with it. GIF counts delays in hundredths of
// a second: the stills' times are rounded to those, so that the delays
// add up to the run; a still longer than a delay can be (655.35 s) is the
// same picture again as often as it takes. Only the first still is stored
// whole; each after it only where it differs from the one before. Throws std::runtime_error
// when the file cannot be written.
class GifStream {
public:
    GifStream(OutputFile &file, int scale);
    ~GifStream();
    GifStream(const GifStream &) = delete;
    GifStream &operator=(const GifStream &) = delete;

    void add(const Still &still, std::chrono::nanoseconds until);
    // Ends the GIF; the file is then complete, to be committed.
    void finish();

private:
    struct Writer;
    std::unique_ptr<Writer> writer_;
    std::optional<Frame> last_;
};

// Writes the film as an animated GIF, each still shown until the next one
// appears and the last until `end`.
void write_gif(const std::filesystem::path &file, const std::vector<Still> &film, std::chrono::nanoseconds end,
               int scale);

}  // namespace emu
