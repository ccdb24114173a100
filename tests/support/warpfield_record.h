// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// warpfield's golden record (tests/data/warpfield-record.txt): its stars and
// frames after random() in its default state, worked out once from the star
// field's rules by a script of their own, with none of the project's code.
#pragma once

#include "picture.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

struct StarState {
    int x, y, z;
    bool operator==(const StarState &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const StarState &s)
{
    return out << "(" << s.x << ", " << s.y << ", " << s.z << ")";
}

struct FramesDigest {
    std::size_t first, last;  // frame numbers, counted from 0
    std::uint64_t fnv1a64;    // of the 960 bytes of each frame in turn
};

struct WarpfieldRecord {
    // "seeded", "after frame 0", ...: every star's state at that point.
    std::map<std::string, std::vector<StarState>> stars;
    // The pixels of the first frames, row by row from the top.
    std::vector<std::vector<Point>> frames;
    std::vector<FramesDigest> digests;
};

// The record, read once; a record that cannot be read fails the test.
const WarpfieldRecord &warpfield_record();

// FNV-1a, 64 bits: `digest` carried on over `bytes`.
std::uint64_t fnv1a64(std::uint64_t digest, const std::uint8_t *bytes, std::size_t size);
constexpr std::uint64_t fnv1a64_start = 0xCBF29CE484222325u;
