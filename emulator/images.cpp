// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "images.h"

#include <gif_lib.h>
#include <png.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace emu {

namespace {

// Colour indexes of both formats' two-colour palettes.
enum : std::uint8_t { background_index = 0, ink_index = 1 };

bool lit(const Frame &frame, int x, int y)
{
    return (frame[static_cast<std::size_t>((y / 8) * PANEL_WIDTH + x)] >> (y % 8)) & 1;
}

// A rectangle of panel pixels, the right and bottom edges excluded.
struct Box {
    int left = 0, top = 0, right = PANEL_WIDTH, bottom = PANEL_HEIGHT;
};

// The smallest box that holds every pixel in which two pictures differ.
std::optional<Box> changed(const Frame &before, const Frame &after)
{
    std::optional<Box> box;
    for (int y = 0; y < PANEL_HEIGHT; y++)
        for (int x = 0; x < PANEL_WIDTH; x++) {
            if (lit(before, x, y) == lit(after, x, y))
                continue;
            if (!box)
                box = Box{x, y, x + 1, y + 1};
            box->left = std::min(box->left, x);
            box->top = std::min(box->top, y);
            box->right = std::max(box->right, x + 1);
            box->bottom = std::max(box->bottom, y + 1);
        }
    return box;
}

// One row of colour indexes of the scaled image, from image column
// `first` on for `width` columns: the margin, then each panel pixel
// `scale` times.
std::vector<std::uint8_t> image_row(const Frame &picture, int scale, int image_y, int first, int width)
{
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width), background_index);
    const int margin = image_margin * scale;
    const int y = (image_y - margin) / scale;
    if (image_y < margin || y >= PANEL_HEIGHT)
        return row;
    for (int i = 0; i < width; i++) {
        const int image_x = first + i;
        const int x = (image_x - margin) / scale;
        if (image_x >= margin && x < PANEL_WIDTH && lit(picture, x, y))
            row[static_cast<std::size_t>(i)] = ink_index;
    }
    return row;
}

void check_scale(int scale)
{
    if (scale < 1 || scale > 64)
        throw std::invalid_argument("scale must be 1 to 64, not " + std::to_string(scale));
}

// Times in hundredths of a second, GIF's unit.
long centiseconds(std::chrono::nanoseconds t) { return static_cast<long>((t.count() + 5'000'000) / 10'000'000); }

// Closing a GIF file writes what giflib still holds and frees it.
struct GifCloser {
    void operator()(GifFileType *gif) const { EGifCloseFile(gif, nullptr); }
};

class GifWriter {
public:
    GifWriter(const std::filesystem::path &file, int scale) : file_(file.string()), scale_(scale)
    {
        // Opened here rather than by giflib, which would make the file
        // readable by its owner only; giflib closes it.
        const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw std::runtime_error("cannot write " + file_ + ": " + std::strerror(errno));
        int error = 0;
        gif_.reset(EGifOpenFileHandle(fd, &error));
        if (!gif_) {
            ::close(fd);
            fail(error);
        }
        EGifSetGifVersion(gif_.get(), true);
        const GifColorType colours[2] = {{lcd_background.red, lcd_background.green, lcd_background.blue},
                                         {lcd_ink.red, lcd_ink.green, lcd_ink.blue}};
        std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(GifMakeMapObject(2, colours),
                                                                         &GifFreeMapObject);
        check(EGifPutScreenDesc(gif_.get(), image_width(scale), image_height(scale), 1, background_index,
                                map.get()));
        loop_forever();
    }
    // A picture that stays `delay` hundredths of a second; only the part of
    // the image in `box` (in panel pixels) is stored, over what was there.
    void add(const Frame &picture, long delay, std::optional<Box> box)
    {
        GraphicsControlBlock control{DISPOSE_DO_NOT, false, static_cast<int>(std::clamp(delay, 1L, 65535L)),
                                     NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        const auto length = EGifGCBToExtension(&control, extension);
        check(EGifPutExtension(gif_.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension));
        int left = 0, top = 0, width = image_width(scale_), height = image_height(scale_);
        if (box) {
            const int margin = image_margin * scale_;
            left = margin + box->left * scale_;
            top = margin + box->top * scale_;
            width = (box->right - box->left) * scale_;
            height = (box->bottom - box->top) * scale_;
        }
        check(EGifPutImageDesc(gif_.get(), left, top, width, height, false, nullptr));
        for (int y = top; y < top + height; y++) {
            std::vector<std::uint8_t> row = image_row(picture, scale_, y, left, width);
            check(EGifPutLine(gif_.get(), row.data(), width));
        }
    }

    void close()
    {
        int error = 0;
        if (EGifCloseFile(gif_.release(), &error) != GIF_OK)
            fail(error);
    }

private:
    // The application extension that browsers read as "play again".
    void loop_forever()
    {
        const unsigned char times[3] = {1, 0, 0};
        check(EGifPutExtensionLeader(gif_.get(), APPLICATION_EXT_FUNC_CODE));
        check(EGifPutExtensionBlock(gif_.get(), 11, "NETSCAPE2.0"));
        check(EGifPutExtensionBlock(gif_.get(), 3, times));
        check(EGifPutExtensionTrailer(gif_.get()));
    }
    void check(int result)
    {
        if (result != GIF_OK)
            fail(gif_->Error);
    }
    [[noreturn]] void fail(int error)
    {
        const char *why = GifErrorString(error);
        throw std::runtime_error("cannot write " + file_ + ": " + (why ? why : "giflib error"));
    }

    std::string file_;
    int scale_;
    std::unique_ptr<GifFileType, GifCloser> gif_;
};

}  // namespace

int image_width(int scale) { return (PANEL_WIDTH + 2 * image_margin) * scale; }

int image_height(int scale) { return (PANEL_HEIGHT + 2 * image_margin) * scale; }

void write_png(const std::filesystem::path &file, const Frame &picture, int scale)
{
    check_scale(scale);
    const int width = image_width(scale), height = image_height(scale);
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; y++) {
        std::vector<std::uint8_t> row = image_row(picture, scale, y, 0, width);
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    const std::uint8_t colours[6] = {lcd_background.red, lcd_background.green, lcd_background.blue,
                                     lcd_ink.red,        lcd_ink.green,        lcd_ink.blue};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 2;
    if (!png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, colours)) {
        const std::string why = image.message;
        png_image_free(&image);
        throw std::runtime_error("cannot write " + file.string() + ": " + why);
    }
}

void write_gif(const std::filesystem::path &file, const std::vector<Still> &film, std::chrono::nanoseconds end,
               int scale)
{
    check_scale(scale);
    if (film.empty())
        throw std::invalid_argument("a GIF needs at least one picture");
    GifWriter gif(file, scale);
    for (std::size_t i = 0; i < film.size(); i++) {
        const auto until = i + 1 < film.size() ? film[i + 1].at : std::max(end, film[i].at);
        const long delay = centiseconds(until) - centiseconds(film[i].at);
        // The first picture is whole, margin and all; each after it only
        // where it differs from the one before.
        std::optional<Box> box;
        if (i > 0)
            box = changed(film[i - 1].picture, film[i].picture).value_or(Box{0, 0, 1, 1});
        gif.add(film[i].picture, delay, box);
    }
    gif.close();
}

}  // namespace emu
