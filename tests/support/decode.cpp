// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "decode.h"

#include <gif_lib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <memory>

// Turns image files into RGB pixels, and such pixels back into a panel frame. decode_png has
// libpng convert the whole file, while decode_gif replays a file's frames onto one canvas and
// keeps a copy after each. panel_in takes an Image, whichever file it came from, and packs it into
// frame bytes. The decoders record a failure with the running test and return an empty result;
// panel_in reports only through its return value and why.
Image decode_png(const std::string &file)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str())) {
        ADD_FAILURE() << file << ": " << png.message;
        return {};
    }
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) {
        ADD_FAILURE() << file << ": " << png.message;
        png_image_free(&png);
        return {};
    }
    Image image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
        image.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return image;
}

namespace {

// unique_ptr calls this on every way out of decode_gif, but not when the open gave null.
struct GifCloser {
    void operator()(GifFileType *gif) const { DGifCloseFile(gif, nullptr); }
};

bool is_loop_extension(const ExtensionBlock &block)
{
    // The length is tested first because Bytes need not end in a terminator, and a shorter block
    // would be read past its end.
    return block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
           std::string(reinterpret_cast<const char *>(block.Bytes), 11) == "NETSCAPE2.0";
}

// Draws a frame over the canvas, as a frame that leaves the one before it
// in place does.
void draw_over(Image &canvas, const SavedImage &frame, const ColorMapObject *map)
{
    const GifImageDesc &d = frame.ImageDesc;
    for (int y = 0; y < d.Height; y++)
        for (int x = 0; x < d.Width; x++) {
            const GifColorType c = map->Colors[frame.RasterBits[y * d.Width + x]];
            canvas.pixels[static_cast<std::size_t>((d.Top + y) * canvas.width + d.Left + x)] = {c.Red, c.Green,
                                                                                                c.Blue};
        }
}

}  // namespace

Gif decode_gif(const std::string &file)
{
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpenFileName(file.c_str(), &error));
    if (!gif || DGifSlurp(gif.get()) != GIF_OK) {
        // A failed open leaves no gif to ask, so its code comes from error instead.
        ADD_FAILURE() << file << ": " << GifErrorString(gif ? gif->Error : error);
        return {};
    }
    Gif out{gif->SWidth, gif->SHeight, false, {}};
    Image canvas{gif->SWidth, gif->SHeight,
                 std::vector<Colour>(static_cast<std::size_t>(gif->SWidth * gif->SHeight))};
    for (int i = 0; i < gif->ImageCount; i++) {
        const SavedImage &frame = gif->SavedImages[i];
        for (int b = 0; b < frame.ExtensionBlockCount; b++)
            out.loops = out.loops || is_loop_extension(frame.ExtensionBlocks[b]);
        GraphicsControlBlock control{};
        // A frame without a control block leaves control zeroed, so its delay is 0.
        DGifSavedExtensionToGCB(gif.get(), i, &control);
        // A frame's own palette takes precedence over the file's shared one.
        const ColorMapObject *map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        draw_over(canvas, frame, map);
        out.frames.push_back({control.DelayTime, canvas});
    }
    return out;
}

std::optional<FrameBytes> panel_in(const Image &image, int scale, int margin, Colour ink, Colour background,
                                   std::string &why)
{
    const int left = margin * scale;
    if (image.width != (PANEL_WIDTH + 2 * margin) * scale || image.height != (PANEL_HEIGHT + 2 * margin) * scale) {
        why = "an image of " + std::to_string(image.width) + " x " + std::to_string(image.height);
        return std::nullopt;
    }
    FrameBytes frame{};
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            const Colour c = image.at(x, y);
            // Division rounds towards zero, so pixels just left of or above the picture also get
            // 0: with scale 3 and margin 2, left is 6 and x = 4 gives -2 / 3 = 0. That is why
            // inside tests x and y against left as well.
            const int px = (x - left) / scale, py = (y - left) / scale;
            const bool inside = x >= left && y >= left && px < PANEL_WIDTH && py < PANEL_HEIGHT;
            if (c != background && (c != ink || !inside)) {
                why = "a pixel of another colour at " + std::to_string(x) + ", " + std::to_string(y);
                return std::nullopt;
            }
            const bool drawn = c == ink;
            // The scan meets a block's top left pixel before its others, so that pixel sets the
            // frame bit and the rest are held to it.
            const bool first = (x - left) % scale == 0 && (y - left) % scale == 0;
            if (inside && first && drawn)
                frame[static_cast<std::size_t>((py / 8) * PANEL_WIDTH + px)] |=
                    static_cast<std::uint8_t>(1 << (py % 8));
            if (inside && drawn != pixel_at(frame.data(), px, py)) {
                why = "a block of two colours at panel pixel " + std::to_string(px) + ", " + std::to_string(py);
                return std::nullopt;
            }
        }
    return frame;
}
