// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Images read back with libpng and giflib, and the panel picture that an
// image of panel-emu's shows, so that tests can check what was written.
#pragma once

#include "picture.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Colour = std::array<std::uint8_t, 3>;

struct Image {
    int width = 0, height = 0;
    std::vector<Colour> pixels;  // row by row
    Colour at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Fails the test (and gives an empty image) when the file is no PNG.
Image decode_png(const std::string &file);

struct GifFrame {
    int delay = 0;  // hundredths of a second
    Image image;    // the whole canvas once this frame is drawn
};

struct Gif {
    int width = 0, height = 0;
    bool loops = false;  // asks to be played again and again
    std::vector<GifFrame> frames;
};

// Fails the test (and gives no frames) when the file is no GIF.
Gif decode_gif(const std::string &file);

// The panel picture in an image of it at a scale: each panel pixel a
// block of one colour, ink or background, inside a margin of background
// `margin` panel pixels wide. Empty, with the reason in `why`, when the
// image is not such a picture.
std::optional<FrameBytes> panel_in(const Image &image, int scale, int margin, Colour ink, Colour background,
                                   std::string &why);
