// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The session on its own: what it takes from the system while a program
// runs, and that it gives it back; the program's output that it holds back.
#include "session.h"

#include "command.h"
#include "held_output.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <set>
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

// The soft limit on descriptors at which `free` more can be opened: new
// descriptors take the lowest numbers that are free.
rlim_t limit_leaving(int free)
{
    std::set<int> open;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd"))
        open.insert(std::stoi(fd.path().filename().string()));
    rlim_t limit = 0;
    for (int left = free; left > 0 || open.count(static_cast<int>(limit)); limit++)
        left -= !open.count(static_cast<int>(limit));
    return limit;
}

// A start that runs out of descriptors on its way, wherever that is (each
// of its pipes, the program's pidfd, ...), gives back those it had made.
// The sanitizers check memory through descriptors of their own, which the
// test takes away.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SANITIZED)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

TEST(Session, GivesBackItsDescriptorsWhenItRunsOutOfThemOnItsWayToStart)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers need descriptors of their own, which the test takes away";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    for (int free = 0; free <= 12; free++) {
        emu::Options o;
        o.command = {"/bin/true"};
        o.capture_output = false;
        const int open_before = open_descriptors().all;
        {
            emu::Session s(std::move(o));
            rlimit low = before;
            low.rlim_cur = limit_leaving(free);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
            bool started = true;
            try {
                s.start();
            } catch (const std::exception &) {
                started = false;
            }
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
            if (started) {
                EXPECT_TRUE(s.wait(10s)) << free << " free";
            }
        }
        EXPECT_EQ(open_descriptors().all, open_before) << "a start with " << free << " descriptors free kept some";
    }
}

// The program's held-back output, made with few descriptors left (its
// two pipes, its two files, its wake-up): what it had made is given back.
TEST(HeldOutput, GivesBackItsDescriptorsWhenItRunsOutOfThem)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizers need descriptors of their own, which the test takes away";
    const std::filesystem::path folder = testing::TempDir() + TempFile::test_name();
    std::filesystem::create_directory(folder);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // From none free to enough: every step of the way fails once.
    bool made = false;
    for (int free = 0; free <= 8; free++) {
        const int open_before = open_descriptors().all;
        rlimit low = before;
        low.rlim_cur = limit_leaving(free);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        made = true;
        try {
            emu::HeldOutput held(folder);
        } catch (const std::runtime_error &) {
            made = false;
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
        if (free == 0) {
            EXPECT_FALSE(made) << "made with no descriptor free";
        }
        EXPECT_EQ(open_descriptors().all, open_before)
            << "made with " << free << " descriptors free, it kept some";
    }
    EXPECT_TRUE(made) << "not made with 8 descriptors free";
    std::filesystem::remove_all(folder);
}

// Whether a process has ended: gone, or a zombie that no one has reaped.
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    return text.compare(text.rfind(')'), 4, ") Z ") == 0;
}

// The daemon a session's client left (it says "daemon PID" first).
pid_t daemon_of(emu::Session &s)
{
    const std::vector<std::string> said = lines_of(s.program_stdout());
    return said.empty() || said[0].rfind("daemon ", 0) != 0 ? -1
                                                            : static_cast<pid_t>(std::stol(said[0].substr(7)));
}

// Two runs at once in one process, each with a daemon that left its
// session and came to us when its parent ended: the end of one run ends
// its own daemon, and leaves the other's.
TEST(Session, EndsItsOwnDaemonAndNoOtherRunsProcess)
{
    std::vector<std::unique_ptr<emu::Session>> runs;
    std::vector<pid_t> daemons;
    for (int i = 0; i < 2; i++) {
        emu::Options o;
        o.command = {ROGUE_CLIENT, "daemon"};
        runs.push_back(std::make_unique<emu::Session>(std::move(o)));
        runs.back()->start();
        ASSERT_TRUE(runs.back()->wait(std::chrono::seconds(20)));
        daemons.push_back(daemon_of(*runs.back()));
        ASSERT_GT(daemons.back(), 0) << runs.back()->program_stdout();
    }
    runs[0].reset();
    EXPECT_TRUE(ended(daemons[0])) << "the first run's daemon outlived it";
    EXPECT_FALSE(ended(daemons[1])) << "the first run ended the second's daemon";
    runs[1].reset();
    EXPECT_TRUE(ended(daemons[1])) << "the second run's daemon outlived it";
    for (pid_t pid : daemons)
        if (!ended(pid))
            kill(pid, SIGKILL);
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
