// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "images.h"

#include "names.h"

#include <gif_lib.h>
#include <png.h>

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

// The longest delay a GIF's picture can have, in its unit.
constexpr long longest_gif_delay = 65535;

// Times in hundredths of a second, GIF's unit.
long centiseconds(std::chrono::nanoseconds t) { return static_cast<long>((t.count() + 5'000'000) / 10'000'000); }

}  // namespace

// giflib writes through us into the output file, so that every write is
// checked and nothing of giflib's opens, truncates or removes a file.
struct GifStream::Writer {
    Writer(OutputFile &file, int scale) : file_(file), scale_(scale)
    {
        int error = 0;
        gif_ = EGifOpen(this, &Writer::output, &error);
        if (!gif_)
            fail(error);
        EGifSetGifVersion(gif_, true);
        const GifColorType colours[2] = {{lcd_background.red, lcd_background.green, lcd_background.blue},
                                         {lcd_ink.red, lcd_ink.green, lcd_ink.blue}};
        std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(GifMakeMapObject(2, colours),
                                                                         &GifFreeMapObject);
        check(EGifPutScreenDesc(gif_, image_width(scale), image_height(scale), 1, background_index, map.get()));
        loop_forever();
    }
    ~Writer()
    {
        if (gif_)
            EGifCloseFile(gif_, nullptr);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // A picture that stays `delay` hundredths of a second; only the part of
    // the image in `box` (in panel pixels) is stored, over what was there.
    void add(const Frame &picture, long delay, std::optional<Box> box)
    {
        GraphicsControlBlock control{DISPOSE_DO_NOT, false,
                                     static_cast<int>(std::clamp(delay, 1L, longest_gif_delay)),
                                     NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        const auto length = EGifGCBToExtension(&control, extension);
        check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension));
        int left = 0, top = 0, width = image_width(scale_), height = image_height(scale_);
        if (box) {
            const int margin = image_margin * scale_;
            left = margin + box->left * scale_;
            top = margin + box->top * scale_;
            width = (box->right - box->left) * scale_;
            height = (box->bottom - box->top) * scale_;
        }
        check(EGifPutImageDesc(gif_, left, top, width, height, false, nullptr));
        for (int y = top; y < top + height; y++) {
            std::vector<std::uint8_t> row = image_row(picture, scale_, y, left, width);
            check(EGifPutLine(gif_, row.data(), width));
        }
    }

    void close()
    {
        int error = 0;
        GifFileType *gif = gif_;
        gif_ = nullptr;
        if (EGifCloseFile(gif, &error) != GIF_OK)
            fail(error);
    }

private:
    static int output(GifFileType *gif, const GifByteType *bytes, int length)
    {
        auto *self = static_cast<Writer *>(gif->UserData);
        try {
            self->file_.write({bytes, static_cast<std::size_t>(length)});
            return length;
        } catch (const std::runtime_error &e) {
            self->failure_ = e.what();
            return 0;
        }
    }
    // The application extension that browsers read as "play again".
    void loop_forever()
    {
        const unsigned char times[3] = {1, 0, 0};
        check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE));
        check(EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0"));
        check(EGifPutExtensionBlock(gif_, 3, times));
        check(EGifPutExtensionTrailer(gif_));
    }
    void check(int result)
    {
        if (result != GIF_OK)
            fail(gif_->Error);
    }
    [[noreturn]] void fail(int error)
    {
        if (!failure_.empty())
            throw std::runtime_error(failure_);
        const char *why = GifErrorString(error);
        throw std::runtime_error("cannot write " + shown_name(file_.path().string()) + ": " +
                                 (why ? why : "giflib error"));
    }

    OutputFile &file_;
    int scale_;
    GifFileType *gif_ = nullptr;
    std::string failure_;  // what the output file said when a write failed
};

int image_width(int scale) { return (PANEL_WIDTH + 2 * image_margin) * scale; }

int image_height(int scale) { return (PANEL_HEIGHT + 2 * image_margin) * scale; }

std::string png_bytes(const Frame &picture, int scale)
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
    // Made in memory: libpng's own file writer removes the file when it
    // fails, whatever file that was.
    png_alloc_size_t size = 0;
    std::string bytes;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, colours)) {
        bytes.resize(size);
        if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, colours))
            size = 0;
    }
    if (size == 0) {
        const std::string why = image.message;
        png_image_free(&image);
        throw std::runtime_error("cannot make a PNG: " + why);
    }
    bytes.resize(size);
    return bytes;
}

std::string text_picture(const Frame &picture)
{
    std::string text;
    text.reserve((PANEL_WIDTH + 1) * PANEL_HEIGHT);
    for (int y = 0; y < PANEL_HEIGHT; y++) {
        for (int x = 0; x < PANEL_WIDTH; x++)
            text += lit(picture, x, y) ? '#' : '.';
        text += '\n';
    }
    return text;
}

void write_text_picture(OutputFile &file, const Frame &picture)
{
    file.write(text_picture(picture));
    file.commit();
}

void write_png(OutputFile &file, const Frame &picture, int scale)
{
    file.write(png_bytes(picture, scale));
    file.commit();
}

void write_png(const std::filesystem::path &file, const Frame &picture, int scale)
{
    const std::string bytes = png_bytes(picture, scale);
    OutputFile out(file);
    out.write(bytes);
    out.commit();
}

GifStream::GifStream(OutputFile &file, int scale)
{
    check_scale(scale);
    writer_ = std::make_unique<Writer>(file, scale);
}

GifStream::~GifStream() = default;

void GifStream::add(const Still &still, std::chrono::nanoseconds until)
{
    long delay = centiseconds(std::max(until, still.at)) - centiseconds(still.at);
    // The first picture is whole, margin and all; each after it only where
    // it differs from the one before.
    std::optional<Box> box;
    if (last_)
        box = changed(*last_, still.picture).value_or(Box{0, 0, 1, 1});
    // A delay is 16 bits of hundredths, at most 655.35 s: a longer still
    // is the same picture again (one pixel of it stored), as often as its
    // time takes.
    do {
        const long part = std::min(delay, longest_gif_delay);
        writer_->add(still.picture, part, box);
        delay -= part;
        box = Box{0, 0, 1, 1};
    } while (delay > 0);
    last_ = still.picture;
}

void GifStream::finish() { writer_->close(); }

void write_gif(const std::filesystem::path &file, const std::vector<Still> &film, std::chrono::nanoseconds end,
               int scale)
{
    check_scale(scale);
    if (film.empty())
        throw std::invalid_argument("a GIF needs at least one picture");
    OutputFile out(file);
    GifStream gif(out, scale);
    for (std::size_t i = 0; i < film.size(); i++)
        gif.add(film[i], i + 1 < film.size() ? film[i + 1].at : std::max(end, film[i].at));
    gif.finish();
    out.commit();
}

}  // namespace emu
