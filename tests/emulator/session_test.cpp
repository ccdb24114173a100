// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The session's testbed on its own: what it takes from the system while a
// program runs, and that it gives it back.
#include "session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;

// Our own descriptors on pseudo-terminals: a system-wide resource, which
// every process on the machine draws from.
int open_ptys()
{
    int n = 0;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        n += target == "/dev/ptmx" || target.starts_with("/dev/pts/");
    }
    return n;
}

TEST(Session, TakesNoPseudoTerminalsForItsNodes)
{
    const int before = open_ptys();
    for (int i = 0; i < 3; i++) {
        emu::Options o;
        o.command = {"/bin/true"};
        o.random = emu::RandomScript{{1, 2, 3}};
        emu::Session s(std::move(o));
        s.start();
        ASSERT_TRUE(s.wait(10s));
        EXPECT_EQ(open_ptys(), before) << "session " << i << " holds a pty";
    }
    EXPECT_EQ(open_ptys(), before);
}

}  // namespace
