// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "bars.h"
#include "clock.h"
#include "clock_frame.h"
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

bool same(const Frame &f, const FrameBytes &expected)
{
    return std::memcmp(f.s, expected.data(), sizeof f.s) == 0;
}

// Every minute of the day is its picture drawn from the hand-made digits,
// the clear included: the frame starts with every pixel lit.
TEST(Clock, EveryMinuteOfTheDayShowsItsDigits)
{
    for (int h = 0; h < 24; h++)
        for (int m = 0; m < 60; m++) {
            const Frame f = clock_at(h, m);
            ASSERT_TRUE(same(f, clock_frame(h, m))) << h << ":" << m << "\n" << picture(f.s);
        }
}

// Pixels in columns x0 to x1, for counting them digit by digit.
int pixels_in(const std::uint8_t *frame, int x0, int x1)
{
    int n = 0;
    for (int y = 0; y < PANEL_HEIGHT; y++)
        for (int x = x0; x <= x1; x++)
            n += pixel_at(frame, x, y);
    return n;
}

// The pixels of the four places, in columns 0 to 19, 20 to 39, 40 to 80
// and 81 to 119, from the sizes of the bars: the hand-made pictures are
// held to them, and the clock with them.
struct CountCase {
    int h, m;
    std::array<int, 4> places;
};

TEST(Clock, PixelsOfEachPlace)
{
    const CountCase cases[] = {
        {0, 0, {0, 192, 1104, 1104}},     // 2400 in all
        {9, 5, {0, 184, 1104, 904}},      // no hour tens: a small 9 alone
        {12, 34, {64, 152, 904, 720}},    // 1840
        {23, 59, {152, 152, 904, 1088}},  // 2296
    };
    const int columns[5] = {0, 20, 40, 81, PANEL_WIDTH};
    for (const CountCase &c : cases) {
        const Frame painted = clock_at(c.h, c.m);
        const FrameBytes drawn = clock_frame(c.h, c.m);
        for (std::size_t place = 0; place < 4; place++) {
            EXPECT_EQ(pixels_in(drawn.data(), columns[place], columns[place + 1] - 1), c.places[place])
                << c.h << ":" << c.m << " place " << place << " of the hand-made picture";
            EXPECT_EQ(pixels_in(painted.s, columns[place], columns[place + 1] - 1), c.places[place])
                << c.h << ":" << c.m << " place " << place;
        }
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
    Frame f{};
    zone("UTC");
    ASSERT_TRUE(compose_clock(utc_0704 + 59, f.s));
    EXPECT_TRUE(same(f, clock_frame(7, 4))) << picture(f.s);
    zone("Asia/Kolkata");
    ASSERT_TRUE(compose_clock(utc_0704, f.s));
    EXPECT_TRUE(same(f, clock_frame(12, 34))) << picture(f.s);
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
    Frame f{};
    ASSERT_TRUE(clock_pass(clock_at_reported, f.s));
    EXPECT_EQ(asked_clock, CLOCK_REALTIME);
    EXPECT_TRUE(same(f, clock_frame(c.h, c.m))) << picture(f.s);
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
    Frame f{};
    const time_t before = time(nullptr);
    ASSERT_TRUE(clock_pass(clock_gettime, f.s));
    const time_t after = time(nullptr);
    auto shown_at = [](time_t t) {
        struct tm utc;
        EXPECT_TRUE(gmtime_r(&t, &utc));
        return clock_frame(utc.tm_hour, utc.tm_min);
    };
    EXPECT_TRUE(same(f, shown_at(before)) || same(f, shown_at(after))) << picture(f.s);
    if (getenv("PANEL_FAKED_CLOCK")) {
        const long long june_2040 = 2222166840;  // 2040-06-01 12:34:00 UTC
        EXPECT_GE(static_cast<long long>(before), june_2040);
        EXPECT_LT(static_cast<long long>(before), june_2040 + 50) << "the clock is not the faked one";
        EXPECT_TRUE(same(f, clock_frame(12, 34))) << picture(f.s);
    }
}

}  // namespace
