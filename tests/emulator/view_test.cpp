// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The panel in terminal characters, the status line, and the live view's
// redraw of only what changed.
#include "terminal.h"
#include "view.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

emu::Frame with_pixels(std::initializer_list<std::pair<int, int>> points)
{
    emu::Frame f{};
    for (auto [x, y] : points)
        putpixel(x, y, PIXEL_SET, f.data());
    return f;
}

// The character of a row at a column: UTF-8 characters of up to three bytes.
std::string cell(const std::string &row, int column)
{
    std::size_t i = 0;
    for (int c = 0; c < column; c++)
        i += (static_cast<unsigned char>(row[i]) >= 0xE0) ? 3
                                                          : (static_cast<unsigned char>(row[i]) >= 0xC0 ? 2 : 1);
    const std::size_t n = static_cast<unsigned char>(row[i]) >= 0xE0 ? 3 : 1;
    return row.substr(i, n);
}

TEST(View, HalfBlocksShowTwoRowsACharacter)
{
    const auto rows = emu::half_blocks(with_pixels({{0, 0}, {1, 1}, {2, 0}, {2, 1}, {119, 63}}));
    ASSERT_EQ(rows.size(), 32u);
    EXPECT_EQ(cell(rows[0], 0), "▀");
    EXPECT_EQ(cell(rows[0], 1), "▄");
    EXPECT_EQ(cell(rows[0], 2), "█");
    EXPECT_EQ(cell(rows[0], 3), " ");
    EXPECT_EQ(cell(rows[31], 119), "▄");
}

TEST(View, BrailleShowsTwoByFourPixelsACharacter)
{
    // Dots 1 and 8 of the first cell, dot 4 of the second, the last cell's dot 8.
    const auto rows = emu::braille(with_pixels({{0, 0}, {1, 3}, {3, 0}, {119, 63}}));
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(cell(rows[0], 0), "⢁");
    EXPECT_EQ(cell(rows[0], 1), "⠈");
    EXPECT_EQ(cell(rows[0], 2), "⠀");
    EXPECT_EQ(cell(rows[15], 59), "⢀");
}

TEST(View, HalfBlocksWhenTheTerminalHoldsThemAndBrailleOtherwise)
{
    struct Size {
        int columns, lines;
        std::size_t rows;
    };
    for (Size s : {Size{122, 34, 34}, Size{200, 60, 34}, Size{121, 34, 18}, Size{122, 33, 18}, Size{80, 23, 18}}) {
        const auto view = emu::panel_view(emu::Frame{}, s.columns, s.lines);
        EXPECT_EQ(view.size(), s.rows) << s.columns << " x " << s.lines;
        EXPECT_EQ(cell(view[0], 0), "┌");
    }
}

TEST(View, TheStatusLineTellsProgramModeTimeRateAndRequests)
{
    const emu::Status s{"warpfield", emu::Mode::graphics, 12345ms, 12.5, 321};
    EXPECT_EQ(emu::status_line(s, 200), "warpfield  graphics  12.3 s  12.5 fps  321 requests  (Ctrl-C ends)");
    EXPECT_EQ(emu::status_line(s, 19), "warpfield  graphics");
    EXPECT_EQ(emu::status_line({"homeward", emu::Mode::text, 0ms, 0, 0}, 14), "homeward  text");
}

TEST(View, TheFrameRateCountsTheLastSecondsFrames)
{
    std::vector<emu::Event> events;
    auto add = [&](std::chrono::milliseconds at, emu::EventKind kind, long length) {
        emu::Event e;
        e.at = at;
        e.kind = kind;
        e.length = length;
        events.push_back(e);
    };
    for (int i = 0; i < 30; i++)
        add(std::chrono::milliseconds(i * 100), emu::EventKind::write, PANEL_FRAME_BYTES);
    add(2950ms, emu::EventKind::write, 5);  // text, not a frame
    add(2960ms, emu::EventKind::ioctl, 0);
    EXPECT_DOUBLE_EQ(emu::frame_rate(events, 2950ms), 10);  // 2000 to 2900 ms
    EXPECT_DOUBLE_EQ(emu::frame_rate(events, 500ms), 10);   // 100 to 500 ms: the run's first half second
    EXPECT_DOUBLE_EQ(emu::frame_rate(events, 0ms), 0);
    EXPECT_DOUBLE_EQ(emu::frame_rate(events, 10s), 0);
}

TEST(View, CutsLinesAtColumnsNotBytes)
{
    EXPECT_EQ(emu::first_columns("▀▄█ab", 3), "▀▄█");
    EXPECT_EQ(emu::first_columns("▀▄█ab", 10), "▀▄█ab");
    EXPECT_EQ(emu::first_columns("abc", 0), "");
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

std::string taken(std::FILE *f)
{
    std::fflush(f);
    std::string out;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        out += static_cast<char>(c);
    std::rewind(f);
    return out;
}

TEST(LiveView, SendsOnlyTheLinesThatChanged)
{
    // Not a terminal: the view takes it as 80 x 24.
    std::unique_ptr<std::FILE, FileCloser> out(std::tmpfile());
    std::optional<emu::LiveView> view(std::in_place, out.get());
    view->draw({"one", "two", "three"}, "status 1");
    const std::string first = taken(out.get());
    for (const char *line :
         {"\x1b[1;1H\x1b[Kone", "\x1b[2;1H\x1b[Ktwo", "\x1b[3;1H\x1b[Kthree", "\x1b[24;1H\x1b[Kstatus 1"})
        EXPECT_NE(first.find(line), std::string::npos) << line;

    std::FILE *f = out.get();
    ASSERT_EQ(ftruncate(fileno(f), 0), 0);
    view->draw({"one", "TWO", "three"}, "status 2");
    EXPECT_EQ(taken(f), "\x1b[2;1H\x1b[KTWO\x1b[24;1H\x1b[Kstatus 2");

    ASSERT_EQ(ftruncate(fileno(f), 0), 0);
    view->draw({"one", "TWO", "three"}, "status 2");
    EXPECT_EQ(taken(f), "") << "nothing changed, nothing sent";

    ASSERT_EQ(ftruncate(fileno(f), 0), 0);
    view.reset();
    EXPECT_EQ(taken(f), "\x1b[?25h\x1b[?1049l") << "the cursor and the main screen come back";
}

}  // namespace
