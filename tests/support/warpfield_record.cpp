// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "warpfield_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Parses a text record line by line into stars, frames and digests, and computes the kind of hash
// the digests hold. The first word picks the kind of line; other lines are stars of the latest
// "stars" heading. pixels_of reads until no further pixel parses, and so leaves its stream failed.
std::vector<Point> pixels_of(std::istringstream &line)
{
    std::vector<Point> pixels;
    Point p;
    char comma;
    while (line >> p.x >> comma >> p.y)
        pixels.push_back(p);
    return pixels;
}

WarpfieldRecord read_record(const std::string &path)
{
    WarpfieldRecord record;
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<StarState> *stars = nullptr;
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream line(text);
        std::string word;
        line >> word;
        if (word.empty() || word[0] == '#')
            continue;
        if (word == "stars") {
            std::string when;
            std::getline(line >> std::ws, when);
            // A map's elements stay put as others are added, so the pointer holds until the next
            // heading.
            stars = &record.stars[when];
        } else if (word == "frame") {
            std::string number;
            line >> number;  // "N:", in order
            record.frames.push_back(pixels_of(line));
        } else if (word == "frames") {
            FramesDigest d;
            char dash;
            std::string kind;
            line >> d.first >> dash >> d.last >> kind >> std::hex >> d.fnv1a64;
            record.digests.push_back(d);
        } else if (stars) {
            StarState s;
            line >> s.x >> s.y >> s.z;
            stars->push_back(s);
        }
        // Running out of text is how pixels_of ends, so only a failure before the end of the line
        // counts.
        EXPECT_FALSE(line.fail() && !line.eof()) << path << ": " << text;
    }
    return record;
}

}  // namespace

const WarpfieldRecord &warpfield_record()
{
    static const WarpfieldRecord record = read_record(WARPFIELD_RECORD);
    return record;
}

std::uint64_t fnv1a64(std::uint64_t digest, const std::uint8_t *bytes, std::size_t size)
{
    // Unsigned overflow wraps modulo 2^64, as the hash requires.
    for (std::size_t i = 0; i < size; i++)
        digest = (digest ^ bytes[i]) * 0x100000001B3u;
    return digest;
}
