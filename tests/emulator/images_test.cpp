// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Pictures and animations of the panel, read back with libpng and giflib.
#include "decode.h"
#include "font.h"
#include "images.h"
#include "recording.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace std::chrono_literals;

// The writer's own colours in the decoder's type, so that panel_of reads a decoded image by the
// same two colours the emulator draws with.
const Colour ink{emu::lcd_ink.red, emu::lcd_ink.green, emu::lcd_ink.blue};
const Colour background{emu::lcd_background.red, emu::lcd_background.green, emu::lcd_background.blue};

// Builds an expected picture by setting the listed pixels on a blank frame.
emu::Frame with_pixels(std::initializer_list<Point> points)
{
    // The braces clear every byte; without them the pixels not listed would hold indeterminate
    // values and comparisons would be meaningless.
    emu::Frame f{};
    for (Point p : points)
        putpixel(p.x, p.y, PIXEL_SET, f.data());
    return f;
}

// The four corners, a pixel in the middle of a page and one on a page's
// last row: every edge of the image and both ends of a byte.
const emu::Frame corners = with_pixels({{0, 0}, {119, 0}, {0, 63}, {119, 63}, {60, 33}, {7, 15}});

// Turns a decoded image back into panel bytes, so that tests compare whole frames. The scale must
// be the one the image was written with. On failure the expectation records why, and the blank
// frame returned lets the caller go on; a test that expects a blank picture still fails.
FrameBytes panel_of(const Image &image, int scale)
{
    std::string why;
    auto frame = panel_in(image, scale, emu::image_margin, ink, background, why);
    EXPECT_TRUE(frame) << why;
    return frame.value_or(FrameBytes{});
}

class PngScale : public testing::TestWithParam<int> {};

TEST_P(PngScale, DecodesToExactlyThePicture)
{
    const int scale = GetParam();
    TempFile file("corners.png");
    emu::write_png(file.path, corners, scale);
    const Image image = decode_png(file.path);
    // The margins add 4 panel pixels to each dimension before scaling: at scale 4 the image is 496
    // x 272.
    EXPECT_EQ(image.width, (120 + 4) * scale);
    EXPECT_EQ(image.height, (64 + 4) * scale);
    EXPECT_EQ(panel_of(image, scale), corners) << picture(panel_of(image, scale).data());
}

INSTANTIATE_TEST_SUITE_P(Scales, PngScale, testing::Values(1, 2, 4, 7));

TEST(Png, AFileThatCannotBeWrittenIsAnError)
{
    EXPECT_THROW(emu::write_png("/nonexistent/dir/x.png", corners, 4), std::runtime_error);
    TempFile file("x.png");
    // This path can be written, so the zero scale is the only cause of the error.
    // std::invalid_argument is no std::runtime_error, so the two expectations tell a bad argument
    // from a failed write.
    EXPECT_THROW(emu::write_png(file.path, corners, 0), std::invalid_argument);
}

// Recorded events, as the driver answered them.
emu::Event at(std::chrono::milliseconds t, emu::Event e)
{
    e.at = t;
    return e;
}

// The length asked for is a whole frame whatever the reply says; an accepted count below it, such
// as 480, makes a write that was cut short.
emu::Event frame_write(const emu::Frame &f, long accepted = PANEL_FRAME_BYTES)
{
    emu::Event e;
    e.kind = emu::EventKind::write;
    e.length = PANEL_FRAME_BYTES;
    e.data.assign(f.begin(), f.end());
    e.reply = {accepted, 0};
    return e;
}

emu::Event text_write(const std::string &text)
{
    emu::Event e;
    e.kind = emu::EventKind::write;
    e.length = static_cast<long>(text.size());
    e.data.assign(text.begin(), text.end());
    e.reply = {e.length, 0};
    return e;
}

// The kind and the reply keep the defaults of emu::Event; refused() replaces the reply where a
// failure is wanted.
emu::Event mode(int m)
{
    emu::Event e;
    e.request = LCD_REQ_MODE;
    e.mode = m;
    return e;
}

emu::Event toggle(int x, int y)
{
    emu::Event e;
    e.request = LCD_REQ_PIXEL;
    e.pixel = lcd_pixel{static_cast<unsigned char>(x), static_cast<unsigned char>(y), PIXEL_TOGGLE};
    return e;
}

// Wraps another builder's event, keeping its request and changing only the answer to -1 with the
// given errno.
emu::Event refused(emu::Event e, int error)
{
    e.reply = {-1, error};
    return e;
}

// The end is kept apart from the events because the last picture stays up after the last of them.
struct Movie {
    std::vector<emu::Event> events;
    std::chrono::milliseconds end;
};

// Takes events the whole way: film() makes pictures of them with a 20 ms step, write_gif() stores
// them, decode_gif() reads them back. Callers that pass no scale must give panel_of the same 2.
Gif gif_of(const Movie &m, int scale = 2)
{
    const emu::Font font = emu::Font::load(emu::Font::default_file());
    TempFile file("run.gif");
    emu::write_gif(file.path, emu::film(m.events, font, 20ms), m.end, scale);
    return decode_gif(file.path);
}

TEST(Gif, ScriptedRunHasItsChangesAsFramesWithTheirRealDelays)
{
    const emu::Font font = emu::Font::load(emu::Font::default_file());
    const emu::Frame a = with_pixels({{1, 1}}), b = with_pixels({{2, 2}, {3, 3}}), d = with_pixels({{4, 60}});
    const Movie run{{
                        at(2ms, text_write("Hi")),            // folded into the first frame
                        at(50ms, mode(LCD_MODE_BIN)),         // a blank frame
                        at(100ms, frame_write(a)),            // a
                        at(300ms, frame_write(b)),            // b ...
                        at(305ms, toggle(9, 9)),              // ... toggled and
                        at(310ms, toggle(9, 9)),              // ... back: still b
                        at(400ms, toggle(9, 9)),              // a change undone
                        at(410ms, toggle(9, 9)),              // within 20 ms: no frame
                        at(500ms, frame_write(b)),            // the same picture: no frame
                        at(600ms, frame_write(a, 480)),       // cut short: nothing shown
                        at(650ms, refused(mode(7), EINVAL)),  // refused: nothing changes
                        at(700ms, frame_write(corners)),      // corners ...
                        at(715ms, frame_write(d)),            // ... replaced within 20 ms: d
                    },
                    1500ms};
    const Gif gif = gif_of(run);
    ASSERT_EQ(gif.frames.size(), 5u);
    EXPECT_TRUE(gif.loops);
    // In hundredths of a second. The pictures start at 0, 50, 100, 300 and 700 ms and the run ends
    // at 1500, so the last lasts 800 ms, or 80; d counts from 700, not from its own 715.
    const std::vector<int> delays = {5, 5, 20, 40, 80};
    const std::vector<emu::Frame> pictures = {emu::draw_text({"Hi"}, font), emu::Frame{}, a, b, d};
    for (std::size_t i = 0; i < gif.frames.size(); i++) {
        EXPECT_EQ(gif.frames[i].delay, delays[i]) << "frame " << i;
        EXPECT_EQ(panel_of(gif.frames[i].image, 2), pictures[i])
            << "frame " << i << "\n"
            << picture(panel_of(gif.frames[i].image, 2).data());
    }
}

TEST(Gif, AThousandPixelsAMillisecondApartMakeAFramePerTwentyMilliseconds)
{
    Movie walk{{at(0ms, mode(LCD_MODE_BIN))}, 1000ms};
    // Column i % 120 and row i / 120 give each toggle a pixel of its own, up to column 39 of row
    // 8, so none is switched off again and the pixels lit count the toggles so far.
    for (int i = 0; i < 1000; i++)
        walk.events.push_back(at(std::chrono::milliseconds(i), toggle(i % 120, i / 120)));
    const Gif gif = gif_of(walk);
    ASSERT_EQ(gif.frames.size(), 50u);
    int total = 0;
    for (const GifFrame &f : gif.frames) {
        EXPECT_EQ(f.delay, 2);
        total += f.delay;
    }
    EXPECT_EQ(total, 100) << "the delays add up to the run";
    // Each frame shows every pixel up to the end of its 20 ms.
    for (std::size_t n : {0u, 1u, 49u})
        EXPECT_EQ(pixels_set(panel_of(gif.frames[n].image, 2).data()), static_cast<int>(20 * n + 20)) << n;
}

TEST(Gif, TheLastPictureStaysUntilTheEnd)
{
    const Gif gif = gif_of({{at(10ms, mode(LCD_MODE_BIN)), at(30ms, frame_write(corners))}, 4321ms});
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.frames[0].delay, 3);
    // The run's 4321 ms come to 432 whole hundredths, less the 3 of the first picture.
    EXPECT_EQ(gif.frames[1].delay, 429);
    EXPECT_EQ(panel_of(gif.frames[1].image, 2), corners);
}

// A GIF's delay is at most 655.35 s; a still that lasts longer (bartime's
// minute, a panel left alone for an hour) is shown that long all the same.
TEST(Gif, AStillLongerThanADelayCanBeLastsItsWholeTime)
{
    const Gif gif = gif_of({{at(10ms, mode(LCD_MODE_BIN)), at(20ms, frame_write(corners))}, 1'500'020ms});
    ASSERT_EQ(gif.frames.size(), 4u) << "the blank panel, then the corners over three pictures";
    int total = 0;
    for (std::size_t i = 0; i < gif.frames.size(); i++) {
        total += gif.frames[i].delay;
        if (i > 0) {
            EXPECT_EQ(panel_of(gif.frames[i].image, 2), corners) << "frame " << i;
        }
    }
    // The corners stay for 1,500,000 ms, or 150,000 hundredths: twice 65,535, then 18,930 in the
    // last picture. The blank panel's 2 make up the total of 150,002.
    EXPECT_EQ(gif.frames[1].delay, 65535);
    EXPECT_EQ(gif.frames[2].delay, 65535);
    EXPECT_EQ(total, 150'002) << "the delays add up to the run";
}

TEST(PictureAt, ShowsThePanelAtThatMomentOfTheRun)
{
    const emu::Font font = emu::Font::load(emu::Font::default_file());
    const std::vector<emu::Event> run = {at(0ms, mode(LCD_MODE_BIN)), at(100ms, frame_write(corners)),
                                         at(200ms, toggle(5, 5)), at(300ms, mode(LCD_MODE_TEXT))};
    EXPECT_EQ(emu::picture_at(run, 99ms, font), emu::Frame{});
    // An event counts from its own millisecond on: 99 ms is still blank, 100 ms has the frame.
    EXPECT_EQ(emu::picture_at(run, 100ms, font), corners);
    emu::Frame toggled = corners;
    // The corners leave (5, 5) clear, so this toggle sets it, as the event at 200 ms does.
    putpixel(5, 5, PIXEL_TOGGLE, toggled.data());
    EXPECT_EQ(emu::picture_at(run, 250ms, font), toggled);
    EXPECT_EQ(emu::picture_at(run, 1s, font), emu::Frame{}) << "back in text mode, and no text";
}

}  // namespace
