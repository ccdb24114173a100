// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The frame write on plain pipes: what reaches the descriptor, and that a
// write the other end does not take is neither retried nor fatal.
#include "panel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fd, O_NONBLOCK), 0); }
    ~Pipe()
    {
        if (fd[0] >= 0)
            close(fd[0]);
        if (fd[1] >= 0)
            close(fd[1]);
    }
    std::vector<unsigned char> drain() const
    {
        std::vector<unsigned char> out;
        unsigned char buf[4096];
        ssize_t n;
        while ((n = read(fd[0], buf, sizeof buf)) > 0)
            out.insert(out.end(), buf, buf + n);
        return out;
    }
};

std::vector<unsigned char> numbered_frame(screen_t s)
{
    for (int i = 0; i < PANEL_FRAME_BYTES; i++)
        s[i] = static_cast<unsigned char>(i * 7);
    return {s, s + PANEL_FRAME_BYTES};
}

TEST(DrawScreen, WritesTheWholeFrameToLcdFdEachCall)
{
    Pipe p;
    screen_t s;
    const auto expected = numbered_frame(s);
    lcd_fd = p.fd[1];
    draw_screen(s);
    draw_screen(s);
    lcd_fd = -1;
    auto written = p.drain();
    ASSERT_EQ(written.size(), 2u * PANEL_FRAME_BYTES);
    EXPECT_EQ(std::vector<unsigned char>(written.begin(), written.begin() + PANEL_FRAME_BYTES), expected);
    EXPECT_EQ(std::vector<unsigned char>(written.begin() + PANEL_FRAME_BYTES, written.end()), expected);
}

TEST(DrawScreen, TheTwoArgumentFormWritesToTheDescriptorGiven)
{
    Pipe given, global;
    screen_t s;
    const auto expected = numbered_frame(s);
    lcd_fd = global.fd[1];
    draw_screen(given.fd[1], s);
    lcd_fd = -1;
    EXPECT_EQ(given.drain(), expected);
    EXPECT_TRUE(global.drain().empty());
}

TEST(DrawScreen, AFailedWriteIsNotRetriedAndTheNextFrameGoesOutWhole)
{
    Pipe p;
    screen_t s;
    const auto expected = numbered_frame(s);
    // Fill the pipe: a 960-byte write to a full pipe fails with EAGAIN.
    const std::vector<unsigned char> filler(4096, 0xEE);
    while (write(p.fd[1], filler.data(), filler.size()) > 0) {
    }
    draw_screen(p.fd[1], s);
    auto queued = p.drain();
    EXPECT_TRUE(std::all_of(queued.begin(), queued.end(), [](unsigned char b) { return b == 0xEE; }))
        << "the failed frame was not retried";
    draw_screen(p.fd[1], s);
    EXPECT_EQ(p.drain(), expected);
}

}  // namespace
