// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "picture.h"
#include "starfield.h"
#include "warpfield_record.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace {

// The next n values that random() will give after srandom(seed).
std::vector<long> randoms_after(unsigned seed, int n)
{
    srandom(seed);
    std::vector<long> r;
    for (int i = 0; i < n; i++)
        r.push_back(random());
    srandom(seed);
    return r;
}

TEST(StarCoordinates, FormulasAtTheEndsOfTheRandomRange)
{
    const long top = 2147483647;
    EXPECT_EQ(s_world_x(0), -20000);
    EXPECT_EQ(s_world_y(0), -10000);
    EXPECT_EQ(s_seed_depth(0), 0);
    EXPECT_EQ(s_nova_depth(0), 0);
    EXPECT_EQ(s_world_x(top), 20000);
    EXPECT_EQ(s_world_y(top), 10000);
    EXPECT_EQ(s_seed_depth(top), 1000);
    EXPECT_EQ(s_nova_depth(top), 800);
    EXPECT_EQ(s_world_x(53687 * 20000L), 0);
    EXPECT_EQ(s_world_x(53686), -20000);
    EXPECT_EQ(s_world_y(107374), -9999);
}

TEST(StarCoordinates, ProjectionTruncatesTowardZero)
{
    EXPECT_EQ(s_column(-59, 60), 60);
    EXPECT_EQ(s_column(-61, 60), 59);
    EXPECT_EQ(s_column(59, 60), 60);
    EXPECT_EQ(s_row(1, 2), 32);
    EXPECT_EQ(s_row(1, 1), 31);
    EXPECT_EQ(s_row(-20, 1), 52);
}

std::vector<StarState> stars_now()
{
    std::vector<StarState> stars;
    for (int i = 0; i < S_STARS; i++)
        stars.push_back({s_x[i], s_y[i], s_z[i]});
    return stars;
}

const std::vector<StarState> &recorded_stars(const std::string &when)
{
    const auto &all = warpfield_record().stars;
    const auto found = all.find(when);
    if (found == all.end() || found->second.size() != S_STARS)
        ADD_FAILURE() << "the record has no whole set of stars " << when;
    static const std::vector<StarState> none(S_STARS, StarState{0, 0, 0});
    return found == all.end() ? none : found->second;
}

// The random state as warpfield finds it: never seeded, which is a seed of 1.
TEST(Seeding, TakesOneHundredAndTwentyValuesInStarOrderXYDepth)
{
    const auto r = randoms_after(1, 121);
    s_seed();
    EXPECT_EQ(stars_now(), recorded_stars("seeded"));
    EXPECT_EQ(random(), r[120]) << "seeding must take exactly 120 values";
}

TEST(Respawn, TakesThreeValuesXYDepthAndTouchesOnlyItsStar)
{
    const auto r = randoms_after(1, 124);
    s_seed();
    s_nova(17);
    // Values 121 to 123, which star 1, the first to respawn in frame 0,
    // takes in a run.
    std::vector<StarState> expected = recorded_stars("seeded");
    expected[17] = recorded_stars("after frame 0")[1];
    EXPECT_EQ(stars_now(), expected);
    EXPECT_EQ(random(), r[123]);
}

// Star 0 is put where a case says; every other star is parked far away on
// pixel (41, 32), where it stays for several updates without a respawn.
class StarUpdate : public testing::Test {
protected:
    static constexpr Point parked{41, 32};

    void SetUp() override
    {
        for (int i = 0; i < S_STARS; i++) {
            s_x[i] = -19000;
            s_y[i] = 0;
            s_z[i] = 1000;
        }
        std::fill(std::begin(frame), std::end(frame), 0xFF);
    }
    void place(int x, int y, int z)
    {
        s_x[0] = x;
        s_y[0] = y;
        s_z[0] = z;
    }
    // The pixels of star 0 in the last update.
    std::vector<Point> drawn() const
    {
        auto points = set_pixels(frame);
        std::erase(points, parked);
        return points;
    }

    screen_t frame;
};

struct UpdateCase {
    int x, y, z;
    std::vector<Point> pixels;
    std::optional<int> depth_after;  // none: the star is respawned
};

// 1205554746, 483147985 and 844158168, the first values after srandom(3),
// as a respawned star: x 22455 - 20000, y 4499 - 10000, depth 314.
const StarState after_srandom_3{2455, -5501, 314};

class StarUpdateCases : public StarUpdate, public testing::WithParamInterface<UpdateCase> {};

TEST_P(StarUpdateCases, DrawsAndMovesOrRespawns)
{
    const UpdateCase c = GetParam();
    place(c.x, c.y, c.z);
    srandom(3);
    s_update(frame);
    EXPECT_EQ(drawn(), c.pixels) << picture(frame);
    if (c.depth_after) {
        EXPECT_EQ(s_x[0], c.x);
        EXPECT_EQ(s_y[0], c.y);
        EXPECT_EQ(s_z[0], *c.depth_after);
    } else {
        // Star 0 is the only one to respawn, so it takes the first three
        // values after srandom(3).
        EXPECT_EQ((StarState{s_x[0], s_y[0], s_z[0]}), after_srandom_3);
    }
    EXPECT_TRUE(pixel_at(frame, parked.x, parked.y));
    EXPECT_EQ(s_z[1], 990) << "a parked star was moved like any star drawn whole";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StarUpdateCases,
    testing::Values(UpdateCase{1000, 500, 100, {{70, 27}}, 90},                // both points on one pixel
                    UpdateCase{-20000, -10000, 334, {{1, 61}, {0, 62}}, 324},  // a far corner of the world
                    UpdateCase{20000, 10000, 334, {{119, 3}}, std::nullopt},   // second point on column 120
                    UpdateCase{-1, 1, 2, {{59, 31}, {60, 32}}, -8},
                    UpdateCase{-59, 0, 60, {{59, 32}, {60, 32}}, 50},
                    UpdateCase{59, 0, 60, {{60, 32}, {61, 32}}, 50},
                    UpdateCase{30, -20, 1, {{90, 52}}, std::nullopt},  // depth 1: one point, then respawn
                    UpdateCase{-61, 0, 1, {}, std::nullopt},           // column -1
                    UpdateCase{0, 33, 1, {}, std::nullopt},            // row -1
                    UpdateCase{7000, 0, 118, {{119, 32}}, 108},
                    UpdateCase{7000, 0, 117, {{119, 32}}, std::nullopt},  // second point on column 120
                    UpdateCase{500, 500, 0, {}, std::nullopt},            // depth 0 is never divided by
                    UpdateCase{500, 500, -8, {}, std::nullopt}));

TEST_F(StarUpdate, AStarLeftAtNegativeDepthIsRespawnedUndrawnInTheNextUpdate)
{
    place(-1, 1, 2);
    s_update(frame);
    ASSERT_EQ(s_z[0], -8);
    srandom(3);
    s_update(frame);
    EXPECT_TRUE(drawn().empty()) << picture(frame);
    EXPECT_EQ((StarState{s_x[0], s_y[0], s_z[0]}), after_srandom_3);
}

TEST(StarField, LongRunKeepsEveryStarInItsWorldAndFramesSmall)
{
    srandom(1);
    s_seed();
    screen_t frame;
    for (int n = 0; n < 5000; n++) {
        s_update(frame);
        ASSERT_LE(pixels_set(frame), 80) << "frame " << n;
        for (int i = 0; i < S_STARS; i++) {
            ASSERT_GE(s_x[i], -20000);
            ASSERT_LE(s_x[i], 20000);
            ASSERT_GE(s_y[i], -10000);
            ASSERT_LE(s_y[i], 10000);
            ASSERT_GE(s_z[i], -8);
            ASSERT_LE(s_z[i], 1000);
        }
    }
}

// The record's first frames and, after the first three, every star: in
// frame 0 nine stars respawn, and only the star arrays show which star took
// which values (the pictures are the same whichever way round they go).
TEST(StarField, TheFirstFramesAfterTheDefaultSeedAreTheRecordedOnes)
{
    srandom(1);
    s_seed();
    const WarpfieldRecord &record = warpfield_record();
    ASSERT_FALSE(record.frames.empty());
    screen_t frame;
    for (std::size_t n = 0; n < record.frames.size(); n++) {
        s_update(frame);
        ASSERT_EQ(set_pixels(frame), record.frames[n]) << "frame " << n << "\n" << picture(frame);
        const std::string when = "after frame " + std::to_string(n);
        if (record.stars.count(when)) {
            ASSERT_EQ(stars_now(), recorded_stars(when)) << when;
        }
    }
}

}  // namespace
