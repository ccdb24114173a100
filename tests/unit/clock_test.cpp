// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "bars.h"
#include "clock.h"
#include "guarded_frame.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

struct Frame {
    screen_t s;
};

Frame clock_at(int h, int m)
{
    Frame f;
    std::memset(f.s, 0xFF, sizeof f.s);
    clear_clock(f.s);
    myclock(h, m, f.s);
    return f;
}

// One digit place read back from the frame as a small seven-segment
// picture, three characters wide and three lines high, by looking at one
// pixel inside each bar.
struct Place {
    int ox;  // the place's first column
    bool small;
};

const Place places[4] = {{0, true}, {20, true}, {0, false}, {41, false}};

std::array<std::string, 3> segments(const Frame &f, Place p)
{
    // A pixel inside the top, upper left, upper right, middle, lower left,
    // lower right and bottom bar.
    struct Probe {
        int x, y;
    };
    const Probe small[7] = {{8, 2}, {2, 8}, {14, 8}, {8, 13}, {2, 18}, {14, 18}, {8, 24}};
    const Probe large[7] = {{59, 4}, {43, 20}, {75, 20}, {59, 32}, {43, 44}, {75, 44}, {59, 60}};
    const Probe *probe = p.small ? small : large;
    auto on = [&](int i) { return pixel_at(f.s, p.ox + probe[i].x, probe[i].y); };
    return {std::string(" ") + (on(0) ? '_' : ' ') + " ",
            std::string(on(1) ? "|" : " ") + (on(3) ? '_' : ' ') + (on(2) ? '|' : ' '),
            std::string(on(4) ? "|" : " ") + (on(6) ? '_' : ' ') + (on(5) ? '|' : ' ')};
}

// The whole clock as three lines of seven-segment digits.
std::string clock_picture(const Frame &f)
{
    std::string out;
    for (int line = 0; line < 3; line++) {
        for (const Place &p : places)
            out += segments(f, p)[static_cast<std::size_t>(line)] + " ";
        out += "\n";
    }
    return out;
}

struct TimeCase {
    int h, m;
    const char *picture;
    int pixels;  // 0 when not checked
};

class ClockFrame : public testing::TestWithParam<TimeCase> {};

TEST_P(ClockFrame, ShowsTheTimeInBars)
{
    const TimeCase &c = GetParam();
    const Frame f = clock_at(c.h, c.m);
    EXPECT_EQ("\n" + clock_picture(f), c.picture) << picture(f.s);
    if (c.pixels) {
        EXPECT_EQ(pixels_set(f.s), c.pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(Times, ClockFrame,
                         testing::Values(TimeCase{0, 0, R"(
     _   _   _  
    | | | | | | 
    |_| |_| |_| 
)",
                                                  2400},
                                         TimeCase{9, 5, R"(
     _   _   _  
    |_| | | |_  
     _| |_|  _| 
)",
                                                  0},
                                         TimeCase{12, 34, R"(
     _   _      
  |  _|  _| |_| 
  | |_   _|   | 
)",
                                                  1840},
                                         TimeCase{16, 27, R"(
     _   _   _  
  | |_   _|   | 
  | |_| |_    | 
)",
                                                  0},
                                         TimeCase{8, 48, R"(
     _       _  
    |_| |_| |_| 
    |_|   | |_| 
)",
                                                  0},
                                         TimeCase{19, 59, R"(
     _   _   _  
  | |_| |_  |_| 
  |  _|  _|  _| 
)",
                                                  0},
                                         TimeCase{20, 0, R"(
 _   _   _   _  
 _| | | | | | | 
|_  |_| |_| |_| 
)",
                                                  0},
                                         TimeCase{23, 59, R"(
 _   _   _   _  
 _|  _| |_  |_| 
|_   _|  _|  _| 
)",
                                                  2296}));

// Column ranges of the four places, for counting pixels per digit.
int pixels_in(const Frame &f, int x0, int x1)
{
    int n = 0;
    for (int y = 0; y < PANEL_HEIGHT; y++)
        for (int x = x0; x <= x1; x++)
            n += pixel_at(f.s, x, y);
    return n;
}

TEST(Clock, TwelveThirtyFourDigitByDigit)
{
    const Frame f = clock_at(12, 34);
    EXPECT_EQ(pixels_in(f, 0, 19), 64);
    EXPECT_EQ(pixels_in(f, 20, 39), 152);
    EXPECT_EQ(pixels_in(f, 40, 80), 904);
    EXPECT_EQ(pixels_in(f, 81, 119), 720);
}

TEST(Clock, EveryMinuteOfTheDayKeepsTheGapsClear)
{
    for (int h = 0; h < 24; h++)
        for (int m = 0; m < 60; m++) {
            const Frame f = clock_at(h, m);
            for (int x = 0; x < PANEL_WIDTH; x++)
                ASSERT_FALSE(pixel_at(f.s, x, 0)) << h << ":" << m << " row 0";
            for (int y = 0; y < PANEL_HEIGHT; y++)
                for (int x : {0, 17, 18, 19, 20, 37, 38, 39, 79, 80})
                    ASSERT_FALSE(pixel_at(f.s, x, y)) << h << ":" << m << " column " << x;
            for (int y = 27; y < PANEL_HEIGHT; y++)
                for (int x = 0; x < 40; x++)
                    ASSERT_FALSE(pixel_at(f.s, x, y)) << h << ":" << m << " under the hours";
            ASSERT_EQ(pixels_in(f, 0, 19) == 0, h < 10) << h << ":" << m << " hour tens place";
        }
}

TEST(Clock, ValuesOutOfRangeStayInsideTheFrame)
{
    for (auto [h, m] : {std::pair{-1, -1}, {24, 60}, {99, 99}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}}) {
        GuardedFrame f;
        myclock(h, m, f.frame);
        EXPECT_TRUE(f.guards_intact()) << h << ":" << m;
    }
}

class LocalTime : public testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    }
    void TearDown() override
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(LocalTime, APassShowsTheLocalHourAndMinuteAndIgnoresTheSeconds)
{
    const time_t utc_0704 = 1797577440;  // 2026-12-18 07:04:00 UTC
    Frame f;
    zone("UTC");
    ASSERT_TRUE(compose_clock(utc_0704 + 59, f.s));
    EXPECT_EQ(std::memcmp(f.s, clock_at(7, 4).s, sizeof f.s), 0) << picture(f.s);
    zone("Asia/Kolkata");
    ASSERT_TRUE(compose_clock(utc_0704, f.s));
    EXPECT_EQ(std::memcmp(f.s, clock_at(12, 34).s, sizeof f.s), 0) << picture(f.s);
}

TEST_F(LocalTime, ATimeThatCannotBeBrokenDownLeavesTheFrameAlone)
{
    if (sizeof(time_t) < 8)
        GTEST_SKIP() << "every 32-bit time can be broken down";
    zone("UTC");
    Frame f;
    std::memset(f.s, 0x42, sizeof f.s);
    EXPECT_FALSE(compose_clock(std::numeric_limits<time_t>::max(), f.s));
    for (unsigned char b : f.s)
        ASSERT_EQ(b, 0x42);
}

// Stand-ins for the system clock: one reports `reported_seconds` (late in
// its second, so that a fraction cannot round the minute up), one fails as
// a 32-bit clock does past 2038. Both note the clock they were asked for.
long long reported_seconds;
std::optional<clockid_t> asked_clock;

int clock_at_reported(clockid_t clock, struct timespec *now)
{
    asked_clock = clock;
    now->tv_sec = static_cast<time_t>(reported_seconds);
    now->tv_nsec = 999999999;
    return 0;
}

int clock_that_fails(clockid_t clock, struct timespec *)
{
    asked_clock = clock;
    errno = EOVERFLOW;
    return -1;
}

struct InstantCase {
    const char *name;
    long long seconds;
    const char *zone;
    int h, m;
};

class ClockPass : public LocalTime, public testing::WithParamInterface<InstantCase> {};

// A time_t of 32 bits wraps every instant from 2038-01-19 03:14:08 UTC on
// round to 1901, and the pass would show that.
TEST_P(ClockPass, ShowsTheInstantTheClockReports)
{
    const InstantCase &c = GetParam();
    zone(c.zone);
    reported_seconds = c.seconds;
    asked_clock.reset();
    Frame f;
    ASSERT_TRUE(clock_pass(clock_at_reported, f.s));
    EXPECT_EQ(asked_clock, CLOCK_REALTIME);
    EXPECT_EQ(std::memcmp(f.s, clock_at(c.h, c.m).s, sizeof f.s), 0) << picture(f.s);
}

INSTANTIATE_TEST_SUITE_P(Instants, ClockPass,
                         testing::Values(InstantCase{"last_32_bit_second", 2147483647, "UTC", 3, 14},
                                         InstantCase{"first_second_past_32_bits", 2147483648, "UTC", 3, 14},
                                         InstantCase{"june_2040", 2222166840, "UTC", 12, 34},
                                         InstantCase{"june_2040_in_kolkata", 2222166840, "Asia/Kolkata", 18, 4},
                                         InstantCase{"past_32_unsigned_bits", 4294967296, "UTC", 6, 28}),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_F(LocalTime, ATimeThatCannotBeReadLeavesTheFrameAlone)
{
    zone("UTC");
    Frame f;
    std::memset(f.s, 0x42, sizeof f.s);
    asked_clock.reset();
    EXPECT_FALSE(clock_pass(clock_that_fails, f.s));
    EXPECT_EQ(asked_clock, CLOCK_REALTIME);
    for (unsigned char b : f.s)
        ASSERT_EQ(b, 0x42);
}

// The system's own clock through the C library, as bartime reads it: the
// pass shows the time that time() gives around it. The test
// clock.after_2038 runs this with the clock started at 2040-06-01 12:34:00
// UTC by libfaketime (for a target, around qemu-user, which asks the PC's
// clock for the program) and PANEL_FAKED_CLOCK set; then the pass must
// show 12:34, which a 32-bit time call cannot.
TEST_F(LocalTime, APassReadsTheSystemClock)
{
    zone("UTC");
    Frame f;
    const time_t before = time(nullptr);
    ASSERT_TRUE(clock_pass(clock_gettime, f.s));
    const time_t after = time(nullptr);
    Frame at_before, at_after;
    ASSERT_TRUE(compose_clock(before, at_before.s));
    ASSERT_TRUE(compose_clock(after, at_after.s));
    EXPECT_TRUE(std::memcmp(f.s, at_before.s, sizeof f.s) == 0 || std::memcmp(f.s, at_after.s, sizeof f.s) == 0)
        << picture(f.s);
    if (getenv("PANEL_FAKED_CLOCK")) {
        const long long june_2040 = 2222166840;  // 2040-06-01 12:34:00 UTC
        EXPECT_GE(static_cast<long long>(before), june_2040);
        EXPECT_LT(static_cast<long long>(before), june_2040 + 50) << "the clock is not the faked one";
        EXPECT_EQ(std::memcmp(f.s, clock_at(12, 34).s, sizeof f.s), 0) << picture(f.s);
    }
}

}  // namespace
