// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The panel in terminal characters, the status line, and the live view's
// redraw of only what changed.
#include "font.h"
#include "outputs.h"
#include "terminal.h"
#include "view.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

namespace {

using namespace std::chrono_literals;

emu::Frame with_pixels(std::initializer_list<std::pair<int, int>> points)
{
    // The braces zero the frame, so the pixels not listed are clear.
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
    // The block, braille and box characters looked up here take three bytes, a space one.
    const std::size_t n = static_cast<unsigned char>(row[i]) >= 0xE0 ? 3 : 1;
    return row.substr(i, n);
}

TEST(View, HalfBlocksShowTwoRowsACharacter)
{
    // Row y / 2 holds pixel y, an even y in the upper half: (119, 63) falls in row 31, lower half.
    // The pixels at x = 2 fill both halves.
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
    // 64 pixel rows at four to a character.
    ASSERT_EQ(rows.size(), 16u);
    // Braille characters start at U+2800 and add a bit for each dot: 0x01 for dot 1 and 0x80 for
    // dot 8 give U+2881.
    EXPECT_EQ(cell(rows[0], 0), "⢁");
    EXPECT_EQ(cell(rows[0], 1), "⠈");
    // An empty cell is the blank braille pattern U+2800, not a space.
    EXPECT_EQ(cell(rows[0], 2), "⠀");
    // Pixel (119, 63) lies in column 119 / 2 = 59 of row 63 / 4 = 15, at the cell's lower right.
    EXPECT_EQ(cell(rows[15], 59), "⢀");
}

TEST(View, HalfBlocksWhenTheTerminalHoldsThemAndBrailleOtherwise)
{
    struct Size {
        int columns, lines;
        std::size_t rows;
    };
    // The border adds two to each side: half blocks need 120 + 2 columns and 32 + 2 lines, braille
    // gives 16 + 2 lines. One column or one line short of 122 x 34 is enough to switch.
    for (Size s : {Size{122, 34, 34}, Size{200, 60, 34}, Size{121, 34, 18}, Size{122, 33, 18}, Size{80, 23, 18}}) {
        const auto view = emu::panel_view(emu::Frame{}, s.columns, s.lines);
        EXPECT_EQ(view.size(), s.rows) << s.columns << " x " << s.lines;
        EXPECT_EQ(cell(view[0], 0), "┌");
    }
}

TEST(View, AsciiCellsTellWhichHalvesHoldDrawnPixels)
{
    // Two pixels a character, one above the other, as half blocks would be.
    const auto tall = emu::ascii_cells(with_pixels({{0, 0}, {1, 1}, {2, 0}, {2, 1}, {119, 63}}), 1, 2);
    ASSERT_EQ(tall.size(), 32u);
    ASSERT_EQ(tall[0].size(), 120u);
    // With one pixel to each half, both halves drawn means a full cell, so it is # and not a
    // colon.
    EXPECT_EQ(tall[0].substr(0, 4), "'.# ");
    EXPECT_EQ(tall[31][119], '.');

    // 2 x 4 pixels a character, where braille would be: any pixel of the
    // upper two rows, of the lower two, of both, or all eight.
    emu::Frame full = with_pixels({{0, 1}, {3, 2}, {4, 0}, {5, 3}});
    // Fills all eight pixels of the fourth cell, x 6 to 7, which sets # apart from the colon of
    // the third cell, where each half holds just one pixel.
    for (int y = 0; y < 4; y++)
        for (int x = 6; x < 8; x++)
            putpixel(x, y, PIXEL_SET, full.data());
    const auto small = emu::ascii_cells(full, 2, 4);
    ASSERT_EQ(small.size(), 16u);
    ASSERT_EQ(small[0].size(), 60u);
    EXPECT_EQ(small[0].substr(0, 5), "'.:# ");
}

TEST(View, AnAsciiViewHasNothingButAscii)
{
    emu::Frame all;
    all.fill(0xFF);
    for (auto [columns, lines, rows] : {std::tuple{122, 34, 34u}, std::tuple{80, 23, 18u}}) {
        const auto view = emu::panel_view(all, columns, lines, emu::Charset::ascii);
        ASSERT_EQ(view.size(), rows) << columns << " x " << lines;
        // The width inside the border: a character for each of the 120 pixel columns, or for each
        // two of them.
        const std::size_t width = rows == 34u ? 120 : 60;
        EXPECT_EQ(view.front(), "+" + std::string(width, '-') + "+");
        EXPECT_EQ(view[1], "|" + std::string(width, '#') + "|");
        EXPECT_EQ(view.back(), view.front());
    }
}

// Sets the locale's variables for one case and puts back what was there.
class Environment {
public:
    // A null value unsets the variable. Each name may be given once: a second entry would save the
    // first one's value, and the destructor, going in the same order, would leave that behind.
    explicit Environment(const std::vector<std::pair<const char *, const char *>> &values)
    {
        for (auto [name, value] : values) {
            const char *old = std::getenv(name);
            // The old value is copied before the variable changes, as setenv and unsetenv may
            // invalidate what getenv returned.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~Environment()
    {
        for (const auto &[name, value] : saved_)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }
    // A copy would put the variables back a second time, perhaps over a later change.
    Environment(const Environment &) = delete;
    Environment &operator=(const Environment &) = delete;

private:
    // No value means that the variable was not set before, which differs from being set to an
    // empty string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(View, TheLocaleSaysWhetherTheTerminalTakesUtf8)
{
    struct Case {
        const char *all, *ctype, *lang;
        emu::Charset charset;
    };
    // LC_ALL outranks LC_CTYPE, which outranks LANG; a null leaves the variable unset.
    for (const Case &c :
         {Case{"C.UTF-8", nullptr, nullptr, emu::Charset::utf8},
          Case{"C", "C.UTF-8", "C.UTF-8", emu::Charset::ascii},
          Case{"POSIX", nullptr, nullptr, emu::Charset::ascii}, Case{nullptr, "C.UTF-8", "C", emu::Charset::utf8},
          Case{nullptr, "C", "C.UTF-8", emu::Charset::ascii},
          Case{nullptr, nullptr, "C.UTF-8", emu::Charset::utf8},
          Case{nullptr, nullptr, nullptr, emu::Charset::ascii},
          // A locale this machine lacks: setlocale falls back on C.
          Case{"xx_YY.UTF-8", nullptr, nullptr, emu::Charset::ascii}}) {
        // Covers all three variables, so that the machine's own settings cannot decide a case. It
        // is destroyed at the end of each pass, before the next case sets its own.
        const Environment environment({{"LC_ALL", c.all}, {"LC_CTYPE", c.ctype}, {"LANG", c.lang}});
        EXPECT_EQ(emu::locale_charset(), c.charset)
            << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(View, TheStatusLineTellsProgramModeTimeRateAndRequests)
{
    const emu::Status s{"warpfield", emu::Mode::graphics, 12345ms, 12.5, 321};
    EXPECT_EQ(emu::status_line(s, 200), "warpfield  graphics  12.3 s  12.5 fps  321 requests  (Ctrl-C ends)");
    // What tells that a program is alive when frames come seldom or never.
    const struct {
        emu::Status status;
        std::string says;
    } alive[] = {
        {{"bartime", emu::Mode::graphics, 12345ms, 0, 4, 0, 12000ms, 12000ms},
         "bartime  graphics  12.3 s  frame 0.3 s ago  4 requests"},
        {{"bartime", emu::Mode::graphics, 19900ms, 0, 4, 0, 12000ms, 12000ms},
         "bartime  graphics  19.9 s  frame 7.9 s ago  4 requests"},
        {{"homeward", emu::Mode::graphics, 6000ms, 0, 1700, 1832, 5012ms, 5999ms},
         "homeward  graphics  6.0 s  1832 requests/s  1700 requests"},
        {{"homeward", emu::Mode::text, 3000ms, 0, 3, 0, std::nullopt, 11ms},
         "homeward  text  3.0 s  request 3.0 s ago  3 requests"},
        {{"mine", emu::Mode::text, 1500ms, 0, 0, 0, std::nullopt, std::nullopt},
         "mine  text  1.5 s  no request yet  0 requests"},
    };
    for (const auto &a : alive) {
        emu::Status status = a.status;
        status.ending.clear();
        EXPECT_EQ(emu::status_line(status, 200), a.says);
    }
    EXPECT_EQ(emu::status_line(s, 19), "warpfield  graphics");
    EXPECT_EQ(emu::status_line({"homeward", emu::Mode::text, 0ms, 0, 0}, 14), "homeward  text");

    // What the view itself tells comes before how to end the run, which a
    // window leaves out.
    emu::Status noted = s;
    noted.note = "ASCII, locale not UTF-8";
    EXPECT_EQ(emu::status_line(noted, 200),
              "warpfield  graphics  12.3 s  12.5 fps  321 requests  ASCII, locale not UTF-8  (Ctrl-C ends)");
    noted.ending.clear();
    EXPECT_EQ(emu::status_line(noted, 200),
              "warpfield  graphics  12.3 s  12.5 fps  321 requests  ASCII, locale not UTF-8");
    // A warning comes first, so that it shows on the narrowest terminal.
    noted.warning = "view cut";
    EXPECT_EQ(emu::status_line(noted, 19), "view cut  warpfield");
}

// The status line's frame rate, from the events as the outputs take them:
// over the last second, from its first frame write to its last. A write of
// 960 bytes to a panel in text mode is text, not a frame.
TEST(View, TheFrameRateCountsTheLastSecondsFrameWrites)
{
    const emu::Font font = emu::Font::load(emu::Font::default_file());
    emu::Outputs outputs({}, font);
    const auto set_mode = [&](std::chrono::milliseconds at, int mode) {
        emu::Event e;
        e.at = at;
        e.kind = emu::EventKind::ioctl;
        e.request = LCD_REQ_MODE;
        e.mode = mode;
        outputs.take(e);
    };
    const auto write = [&](std::chrono::milliseconds at, std::size_t length) {
        emu::Event e;
        e.at = at;
        e.kind = emu::EventKind::write;
        e.length = static_cast<long>(length);
        e.data.assign(length, 'a');
        e.reply.result = e.length;
        outputs.take(e);
    };
    set_mode(std::chrono::milliseconds(0), LCD_MODE_BIN);
    for (int i = 1; i <= 30; i++)  // ten a second, up to 3 s
        write(std::chrono::milliseconds(i * 100), PANEL_FRAME_BYTES);
    EXPECT_DOUBLE_EQ(outputs.frame_rate(2950ms), 10);  // 2000 to 2900 ms
    EXPECT_DOUBLE_EQ(outputs.frame_rate(0ms), 0);
    set_mode(std::chrono::milliseconds(3050), LCD_MODE_TEXT);
    for (int i = 31; i <= 40; i++)
        write(std::chrono::milliseconds(i * 100), PANEL_FRAME_BYTES);
    EXPECT_DOUBLE_EQ(outputs.frame_rate(4050ms), 0) << "text, not frames";
    EXPECT_EQ(outputs.last_frame_at(), std::optional<std::chrono::nanoseconds>(3000ms));
    EXPECT_EQ(outputs.frame_writes(), 30u);
    EXPECT_DOUBLE_EQ(outputs.frame_rate(10s), 0);
}

// The request rate of the status line, kept by the tenth of a second:
// from the first request of the last second to its last, and none from a
// burst (start-up's requests) or a single one.
TEST(View, TheRequestRateCountsTheLastSecondsRequests)
{
    emu::RecentCount steady;
    for (int i = 0; i < 300; i++)  // 100 a second for three seconds
        steady.add(std::chrono::milliseconds(i * 10));
    EXPECT_NEAR(steady.per_second(2999ms), 100, 0.5);
    EXPECT_DOUBLE_EQ(steady.per_second(10s), 0) << "none in the last second";
    emu::RecentCount start;
    for (int i = 0; i < 5; i++)  // 12.5 a second, from the start
        start.add(std::chrono::milliseconds(i * 80));
    EXPECT_DOUBLE_EQ(start.per_second(400ms), 12.5);
    emu::RecentCount burst;
    for (int i = 0; i < 3; i++)  // three, a millisecond apart
        burst.add(std::chrono::milliseconds(i));
    EXPECT_DOUBLE_EQ(burst.per_second(500ms), 0);
    emu::RecentCount one;
    one.add(5s);
    EXPECT_DOUBLE_EQ(one.per_second(5100ms), 0);
}

TEST(View, CutsLinesAtColumnsNotBytes)
{
    // Three columns are nine bytes here; a cut at three bytes would keep just the first character.
    EXPECT_EQ(emu::first_columns("▀▄█ab", 3), "▀▄█");
    EXPECT_EQ(emu::first_columns("▀▄█ab", 10), "▀▄█ab");
    EXPECT_EQ(emu::first_columns("abc", 0), "");
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// Returns all that the file holds and leaves its position at 0. Truncating does not move the
// position, so without the last rewind the next draw would land after a gap of null bytes. The
// rewind is also what allows writing after reading.
std::string taken(std::FILE *f)
{
    std::fflush(f);
    std::string out;
    std::rewind(f);
    // An int tells EOF from the byte 0xFF.
    for (int c; (c = std::fgetc(f)) != EOF;)
        out += static_cast<char>(c);
    std::rewind(f);
    return out;
}

TEST(LiveView, SendsOnlyTheLinesThatChanged)
{
    // Not a terminal: the view takes it as 80 x 24.
    std::unique_ptr<std::FILE, FileCloser> out(std::tmpfile());
    // Held in an optional so that the test can end the view while the file stays open, and read
    // what its destructor sends.
    std::optional<emu::LiveView> view(std::in_place, out.get());
    view->draw({"one", "two", "three"}, "status 1");
    const std::string first = taken(out.get());
    // Each line is sent as a cursor move to its row, an erase to the end of the line, then the
    // text, so nothing of a longer old line stays. The status goes to the last row, 24.
    for (const char *line :
         {"\x1b[1;1H\x1b[Kone", "\x1b[2;1H\x1b[Ktwo", "\x1b[3;1H\x1b[Kthree", "\x1b[24;1H\x1b[Kstatus 1"})
        EXPECT_NE(first.find(line), std::string::npos) << line;

    std::FILE *f = out.get();
    ASSERT_EQ(ftruncate(fileno(f), 0), 0);
    view->draw({"one", "TWO", "three"}, "status 2");
    // Compared whole, unlike the first draw, so that any extra byte sent fails the test.
    EXPECT_EQ(taken(f), "\x1b[2;1H\x1b[KTWO\x1b[24;1H\x1b[Kstatus 2");

    ASSERT_EQ(ftruncate(fileno(f), 0), 0);
    view->draw({"one", "TWO", "three"}, "status 2");
    EXPECT_EQ(taken(f), "") << "nothing changed, nothing sent";

    ASSERT_EQ(ftruncate(fileno(f), 0), 0);
    view.reset();
    EXPECT_EQ(taken(f), "\x1b[?25h\x1b[?1049l") << "the cursor and the main screen come back";
}

TEST(LiveView, AfterAContinueTakesTheTerminalAgainAndSendsEverything)
{
    std::unique_ptr<std::FILE, FileCloser> out(std::tmpfile());
    std::FILE *f = out.get();
    // Declared after the file, so it is destroyed first and its closing sequences still have an
    // open file to go to.
    emu::LiveView view(f);
    view.draw({"one", "two"}, "status");
    ASSERT_EQ(ftruncate(fileno(f), 0), 0);
    // Called for its rewind; the text it returns is not needed.
    taken(f);

    // While stopped the shell had the terminal, which may hold anything.
    ASSERT_EQ(raise(SIGCONT), 0);
    // The same lines as before: without the signal this draw would send nothing.
    view.draw({"one", "two"}, "status");
    const std::string again = taken(f);
    // rfind from position 0 tests the beginning: the terminal must be taken before any line is
    // drawn, or the lines would land on the main screen.
    EXPECT_EQ(again.rfind("\x1b[?1049h\x1b[?25l", 0), 0u) << "the alternate screen and the hidden cursor";
    for (const char *line : {"\x1b[1;1H\x1b[Kone", "\x1b[2;1H\x1b[Ktwo", "\x1b[24;1H\x1b[Kstatus"})
        EXPECT_NE(again.find(line), std::string::npos) << line;

    ASSERT_EQ(ftruncate(fileno(f), 0), 0);
    view.draw({"one", "two"}, "status");
    EXPECT_EQ(taken(f), "") << "only once";
}

}  // namespace
