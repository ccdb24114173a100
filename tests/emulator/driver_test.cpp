// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The panel model on its own, without a program: what each request does to
// the panel and what it answers.
#include "driver.h"
#include "driver_arguments.h"
#include "picture.h"
#include "session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using emu::Driver;
using emu::Mode;
using emu::Reply;

// Compares the error as well as the result, so a request refused with the wrong errno does not
// pass. A success is {n, 0}, a refusal {-1, errno}.
bool same(Reply a, Reply b) { return a.result == b.result && a.error == b.error; }

std::vector<std::uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

TEST(Driver, ModesPixelsAndFrames)
{
    Driver d;
    EXPECT_EQ(d.state().mode, Mode::text);
    // Graphics mode has to be accepted before the frame below: a panel in text mode would take
    // those 960 bytes as characters and leave the picture alone.
    EXPECT_TRUE(same(d.ioctl(LCD_REQ_MODE, int_arg(LCD_MODE_BIN)), {0, 0}));
    EXPECT_EQ(d.state().mode, Mode::graphics);

    EXPECT_TRUE(same(d.ioctl(LCD_REQ_PIXEL, pixel_arg(5, 9, 1)), {0, 0}));
    EXPECT_TRUE(d.state().pixel(5, 9));
    // The third argument is the operation: 1 lights the pixel, 2 toggles it, 0 puts it out. This
    // toggle finds it lit, so it goes dark; the next one lights it again, so that the 0 after it
    // has something to put out.
    d.ioctl(LCD_REQ_PIXEL, pixel_arg(5, 9, 2));
    EXPECT_FALSE(d.state().pixel(5, 9));
    d.ioctl(LCD_REQ_PIXEL, pixel_arg(5, 9, 2));
    d.ioctl(LCD_REQ_PIXEL, pixel_arg(5, 9, 0));
    EXPECT_FALSE(d.state().pixel(5, 9));

    std::vector<std::uint8_t> frame(PANEL_FRAME_BYTES, 0);
    // A frame has one bit for each pixel, 960 * 8 = 120 * 64, and the high bit of its last byte is
    // the bottom right corner.
    frame[959] = 0x80;
    EXPECT_TRUE(same(d.write(frame), {960, 0}));
    EXPECT_TRUE(d.state().pixel(119, 63));
    EXPECT_EQ(d.state().pixels_set(), 1);

    d.ioctl(LCD_REQ_CLEAR, no_arg);
    EXPECT_EQ(d.state().pixels_set(), 0);
}

TEST(Driver, RefusesWhatItDoesNotKnowAndKeepsThePicture)
{
    Driver d;
    d.ioctl(LCD_REQ_MODE, int_arg(LCD_MODE_BIN));
    // Every pixel is lit, so a refused request that still drew or cleared something would bring
    // the count at the end below 7,680.
    std::vector<std::uint8_t> frame(PANEL_FRAME_BYTES, 0xFF);
    d.write(frame);

    const Reply einval{-1, EINVAL};
    EXPECT_TRUE(same(d.ioctl(LCD_REQ_MODE, int_arg(2)), einval));
    EXPECT_TRUE(same(d.ioctl(LCD_REQ_MODE, int_arg(-1)), einval));
    // Each of these is one step past the valid range: columns end at 119, rows at 63 and pixel
    // operations at 2.
    EXPECT_TRUE(same(d.ioctl(LCD_REQ_PIXEL, pixel_arg(120, 0, 1)), einval));
    EXPECT_TRUE(same(d.ioctl(LCD_REQ_PIXEL, pixel_arg(0, 64, 1)), einval));
    EXPECT_TRUE(same(d.ioctl(LCD_REQ_PIXEL, pixel_arg(0, 0, 3)), einval));
    EXPECT_TRUE(same(d.ioctl(0x1234, no_arg), einval));
    // A known request without its argument gives EFAULT, which keeps it apart from an argument
    // that was read and refused with EINVAL.
    EXPECT_TRUE(same(d.ioctl(LCD_REQ_MODE, no_arg), {-1, EFAULT}));
    EXPECT_TRUE(same(d.ioctl(LCD_REQ_PIXEL, no_arg), {-1, EFAULT}));
    // Only exactly one frame is accepted in graphics mode: 1920 bytes are two whole frames, yet
    // they are refused rather than taken in part.
    for (std::size_t length : {0u, 1u, 959u, 961u, 1920u})
        EXPECT_TRUE(same(d.write(std::vector<std::uint8_t>(length, 0)), einval)) << length;

    EXPECT_EQ(d.state().mode, Mode::graphics);
    EXPECT_EQ(d.state().pixels_set(), 120 * 64);
    // Two requests to set up, eight refused ioctls and five refused writes make 15.
    EXPECT_EQ(d.events().size(), 15u) << "every request is recorded, refused or not";
}

TEST(Driver, TextModeShowsLinesOnTheGrid)
{
    Driver d;
    d.ioctl(LCD_REQ_CLEAR, no_arg);
    const std::string text = "\nLet's see if\ndrunken Quimbo\n";
    // The reply counts the newlines too: 29 bytes, though fewer characters show.
    EXPECT_TRUE(same(d.write(bytes_of(text)), {static_cast<long>(text.size()), 0}));
    EXPECT_EQ(d.state().text[0], std::string(20, ' '));
    EXPECT_EQ(d.state().text[1], "Let's see if        ");
    EXPECT_EQ(d.state().text[2], "drunken Quimbo      ");

    // A full line wraps; past the last line the text scrolls up.
    d.write(bytes_of("\n\n\n\n" + std::string(20, 'a') + "b"));
    EXPECT_EQ(d.state().text[6], std::string(20, 'a'));
    EXPECT_EQ(d.state().text[7], "b" + std::string(19, ' '));
    EXPECT_EQ(d.state().text[0], "Let's see if        ");
}

TEST(Driver, TheTextGridIsTheOneItIsGiven)
{
    for (emu::TextSize size : {emu::TextSize{20, 8}, emu::TextSize{24, 8}, emu::TextSize{30, 10}}) {
        const auto columns = static_cast<std::size_t>(size.columns);
        // The text must not be longer than a line: the subtraction is unsigned and would wrap
        // round.
        auto padded = [&](const std::string &s) { return s + std::string(columns - s.size(), ' '); };
        Driver d({}, Driver::Clock::now(), size);
        ASSERT_EQ(d.state().text.size(), static_cast<std::size_t>(size.lines)) << size.columns;
        // A full line and one more character: the character wraps.
        d.write(bytes_of(std::string(columns, 'a') + "b"));
        EXPECT_EQ(d.state().text[0], std::string(columns, 'a'));
        EXPECT_EQ(d.state().text[1], padded("b"));
        // Down to one line past the last: the text scrolls up by one.
        d.write(bytes_of(std::string(static_cast<std::size_t>(size.lines - 1), '\n') + "c"));
        EXPECT_EQ(d.state().text[0], padded("b")) << size.columns << " x " << size.lines;
        EXPECT_EQ(d.state().text.back(), padded("c"));
        d.ioctl(LCD_REQ_CLEAR, no_arg);
        EXPECT_EQ(d.state().text, emu::PanelState::blank_text(size));
    }
}

TEST(Driver, AWriteWhoseBytesCannotBeReadIsRecordedAndRefused)
{
    Driver d;
    d.ioctl(LCD_REQ_MODE, int_arg(LCD_MODE_BIN));
    d.write(std::vector<std::uint8_t>(PANEL_FRAME_BYTES, 0xFF));
    EXPECT_TRUE(same(d.unreadable_write(PANEL_FRAME_BYTES), {-1, EFAULT}));
    EXPECT_EQ(d.state().pixels_set(), 120 * 64) << "the picture stays";
    ASSERT_EQ(d.events().size(), 3u);
    EXPECT_EQ(d.events()[2].kind, emu::EventKind::write);
    // The length is recorded as the program gave it, although there are no bytes to go with it.
    EXPECT_EQ(d.events()[2].length, PANEL_FRAME_BYTES);
    EXPECT_TRUE(d.events()[2].data.empty());
}

TEST(Driver, AFaultCanHitOneRequestOfItsKind)
{
    emu::Faults faults;
    faults.clear_error = EIO;
    // Counted from 0, and for each kind of request on its own: 1 is the second clear and 2 the
    // third mode request, however the two are mixed.
    faults.clear_nth = 1;
    faults.mode_error = EBUSY;
    faults.mode_nth = 2;
    Driver d(faults);
    const std::pair<unsigned long, Reply> expected[] = {
        {LCD_REQ_MODE, {}},  {LCD_REQ_CLEAR, {}},         {LCD_REQ_MODE, {}}, {LCD_REQ_CLEAR, {-1, EIO}},
        {LCD_REQ_CLEAR, {}}, {LCD_REQ_MODE, {-1, EBUSY}}, {LCD_REQ_MODE, {}},
    };
    for (const auto &[request, reply] : expected) {
        // The mode request needs a real argument here, else it would be refused with EFAULT
        // whatever the faults say.
        const Reply got =
            request == LCD_REQ_MODE ? d.ioctl(request, int_arg(LCD_MODE_TEXT)) : d.ioctl(request, no_arg);
        EXPECT_TRUE(same(got, reply)) << d.events().size() << ": " << got.result << " " << got.error;
    }
}

TEST(RandomSource, GivesItsBytesThenEndOfDataOrAnError)
{
    emu::RandomSource eof({{1, 2, 3}, false});
    std::uint8_t buf[2];
    EXPECT_TRUE(same(eof.read(buf), {2, 0}));
    EXPECT_EQ(buf[1], 2);
    // One byte is left for a buffer of two: the read is short, and the end of data is told only by
    // the next one.
    EXPECT_TRUE(same(eof.read(buf), {1, 0}));
    EXPECT_EQ(buf[0], 3);
    EXPECT_TRUE(same(eof.read(buf), {0, 0}));
    EXPECT_TRUE(same(eof.read(buf), {0, 0}));

    emu::RandomSource failing({{}, true});
    EXPECT_TRUE(same(failing.read(buf), {-1, EIO}));
}

TEST(RandomSource, StreamsMoreBytesAsAskedAndStopsAtItsLimit)
{
    // The bytes, then those of a stream, at most five in all, then a read error.
    std::uint8_t next = 10;
    // Adds up what the stream is asked for, not what the reader gets, so that bytes fetched and
    // then dropped would show.
    std::size_t asked = 0;
    emu::RandomScript script{{1, 2},
                             true,
                             [&](std::span<std::uint8_t> out) {
                                 asked += out.size();
                                 for (std::uint8_t &b : out)
                                     b = next++;
                                 return out.size();
                             },
                             5};
    emu::RandomSource source(script);
    std::uint8_t buf[4];
    // One read crosses from the fixed bytes into the stream: two from each.
    EXPECT_TRUE(same(source.read(buf), {4, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 4), (std::vector<std::uint8_t>{1, 2, 10, 11}));
    // The limit of five counts the fixed bytes as well, so one byte remains although four are
    // asked for. It is delivered first; the error waits for the next read.
    EXPECT_TRUE(same(source.read(buf), {1, 0}));
    EXPECT_EQ(buf[0], 12);
    EXPECT_TRUE(same(source.read(buf), {-1, EIO}));
    EXPECT_TRUE(same(source.read(buf), {-1, EIO}));
    EXPECT_EQ(asked, 3u) << "no byte is taken from the stream past the limit";

    // A stream that ends: end of data, and it is not asked again.
    int calls = 0;
    emu::RandomSource ending({{},
                              false,
                              [&](std::span<std::uint8_t>) -> std::size_t {
                                  calls++;
                                  return 0;
                              },
                              std::nullopt});
    EXPECT_TRUE(same(ending.read(buf), {0, 0}));
    EXPECT_TRUE(same(ending.read(buf), {0, 0}));
    EXPECT_EQ(calls, 1);

    // The limit goes before the script's own bytes: three are there, but none is given.
    emu::RandomSource at_once({{1, 2, 3}, true, {}, 0});
    EXPECT_TRUE(same(at_once.read(buf), {-1, EIO})) << "a limit of 0 fails the first read";
}

}  // namespace

namespace {

TEST(FakeTime, LocalTimesAreCheckedAndGivenToLibfaketimeAsAStart)
{
    // Seconds may be left out and become 00. The leading @ makes libfaketime start its clock at
    // that time and let it run on, rather than stand still.
    EXPECT_EQ(emu::faketime_at_local("2026-12-18 12:34"), "@2026-12-18 12:34:00");
    EXPECT_EQ(emu::faketime_at_local("2026-12-18 23:59:59"), "@2026-12-18 23:59:59");
    // These fail by shape (a part missing, a single digit, a T for the space, letters), by range
    // (month 13, day 0, hour 24, minute 60) or by text after a valid time: the whole string has to
    // match.
    for (const char *bad : {"", "12:34", "2026-12-18", "2026-12-18 12:34:5", "2026-12-18T12:34",
                            "2026-13-18 12:34", "2026-12-18 24:00", "2026-12-18 12:60", "2026-12-00 12:34",
                            "2026-12-18 12:34; rm -rf /", "abcd-ef-gh ij:kl"})
        EXPECT_FALSE(emu::faketime_at_local(bad)) << bad;
}

}  // namespace
