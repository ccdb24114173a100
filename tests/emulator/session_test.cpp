// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The session on its own: what it takes from the system while a program
// runs, and that it gives it back; the program's output that it holds back.
#include "session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;

// Our own descriptors: those on pseudo-terminals, a system-wide resource
// that every process on the machine draws from, and all of them.
struct Descriptors {
    int ptys = 0, all = 0;
};

Descriptors open_descriptors()
{
    Descriptors d;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        d.ptys += target == "/dev/ptmx" || target.starts_with("/dev/pts/");
        d.all++;
    }
    return d;
}

TEST(Session, GivesBackItsDescriptorsAndTakesNoPseudoTerminals)
{
    const Descriptors before = open_descriptors();
    for (int i = 0; i < 3; i++) {
        emu::Options o;
        o.command = {"/bin/true"};
        o.random = emu::RandomScript{{1, 2, 3}};
        {
            emu::Session s(std::move(o));
            s.start();
            ASSERT_TRUE(s.wait(10s));
            EXPECT_EQ(open_descriptors().ptys, before.ptys) << "session " << i << " holds a pty";
        }
        EXPECT_EQ(open_descriptors().all, before.all) << "session " << i << " kept a descriptor";
    }
}

// A program that writes more than is held back: the first MiB of each
// stream is kept, and what came past it counted.
TEST(Session, HoldsBackTheFirstMebibyteOfEachStream)
{
    emu::Options o;
    o.command = {"/bin/sh", "-c", "head -c 3000000 /dev/zero; echo err >&2"};
    emu::Session s(std::move(o));
    s.start();
    ASSERT_TRUE(s.wait(20s));
    EXPECT_EQ(s.program_stdout(), std::string(1 << 20, '\0'));
    EXPECT_EQ(s.output_dropped(1), 3000000u - (1u << 20));
    EXPECT_EQ(s.program_stderr(), "err\n");
    EXPECT_EQ(s.output_dropped(2), 0u);
}

}  // namespace
