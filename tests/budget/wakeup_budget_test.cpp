// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu's own cost while a program runs: it wakes for the program's
// requests and for nothing else, so that a program that sleeps costs
// nothing while it sleeps. Its wake-ups are counted with strace, as the
// returns of its threads' waits that can sleep (poll and its kind, the
// sleeps, a timed futex wait); the program's requests are the lines of the
// run's trace and the system calls that panel-emu's seccomp filter tells it
// of (its manual page lists them), which it must look at to know whether
// they are a node's.
#include "command.h"
#include "programs.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

// The calls that strace is asked for: the waits, and the clones that tell
// panel-emu's threads from the processes it starts.
const char traced_calls[] =
    "trace=poll,ppoll,epoll_wait,epoll_pwait,epoll_pwait2,select,pselect6,nanosleep,clock_nanosleep,futex,"
    "clone,clone3,fork,vfork,open,openat,openat2,creat,read,readv,preadv2,pread64,preadv,write,writev,pwritev2,"
    "pwrite64,pwritev,lseek,ioctl,close,close_range,dup2,dup3,epoll_ctl,fstat,newfstatat,statx";

// The waits among the traced calls.
bool is_wait(const std::string &name)
{
    static const std::set<std::string> waits = {
        "poll",   "ppoll",    "epoll_wait", "epoll_pwait",     "epoll_pwait2",
        "select", "pselect6", "nanosleep",  "clock_nanosleep", "futex"};
    return waits.count(name) > 0;
}

// Whether panel-emu's filter tells it of a call, as strace wrote it whole:
// by its name, and a newfstatat or statx by its AT_EMPTY_PATH.
bool told_of(const std::string &name, const std::string &call)
{
    static const std::set<std::string> told = {
        "open",   "openat",      "openat2", "creat",    "read",      "readv",           "preadv2",   "pread64",
        "preadv", "write",       "writev",  "pwritev2", "pwrite64",  "pwritev",         "lseek",     "ioctl",
        "close",  "close_range", "dup2",    "dup3",     "nanosleep", "clock_nanosleep", "epoll_ctl", "fstat"};
    if (name == "newfstatat" || name == "statx")
        return call.find("AT_EMPTY_PATH") != std::string::npos;
    return told.count(name) > 0;
}

// Whether a call, as strace wrote it whole, was a wait that could sleep:
// a poll with no timeout of 0, a sleep, a futex wait with a timeout (one
// without is a lock handed from thread to thread).
bool could_sleep(const std::string &name, const std::string &call)
{
    static const std::regex no_timeout(R"(, (0|\{tv_sec=0, tv_nsec=0\})\) += )");
    if (name == "nanosleep" || name == "clock_nanosleep")
        return true;
    if (name == "futex")
        return call.find("FUTEX_WAIT") != std::string::npos && call.find(", NULL") == std::string::npos;
    return !std::regex_search(call, no_timeout);
}

struct Wakeups {
    std::map<pid_t, std::size_t> by_thread;  // panel-emu's threads only
    std::size_t total = 0;
    std::size_t told = 0;  // the program's calls that the filter tells of
};

// From a log of `strace -f`: the wake-ups of the threads of the process
// that strace started, which is alone until it clones.
Wakeups own_wakeups(const std::string &log)
{
    static const std::regex line_form(R"((\d+) +(.*))"), resumed(R"(<\.\.\. (\w+) resumed>(.*))"),
        call_form(R"((\w+)\((.*))"), result(R"(\) += (\d+))");
    std::map<pid_t, pid_t> process_of;  // thread -> the process it is a thread of
    std::map<pid_t, std::string> unfinished;
    std::map<pid_t, std::size_t> wakeups, told;
    pid_t first = -1;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, line_form))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(m[1]));
        std::string call = m[2];
        if (first < 0)
            process_of[first = pid] = pid;
        if (call.starts_with("---") || call.starts_with("+++"))
            continue;  // a signal, an end
        if (const std::string cut = " <unfinished ...>"; call.ends_with(cut)) {
            unfinished[pid] = call.substr(0, call.size() - cut.size());
            continue;
        }
        if (std::smatch r; std::regex_match(call, r, resumed))
            call = unfinished[pid] + r[2].str();
        std::smatch c;
        if (!std::regex_match(call, c, call_form))
            continue;
        const std::string name = c[1];
        if (name == "clone" || name == "clone3" || name == "fork" || name == "vfork") {
            if (std::smatch child; std::regex_search(call, child, result)) {
                const pid_t made = static_cast<pid_t>(std::stol(child[1]));
                process_of[made] = call.find("CLONE_THREAD") != std::string::npos ? process_of[pid] : made;
            }
        } else if (is_wait(name) && could_sleep(name, call)) {
            wakeups[pid]++;
        } else if (told_of(name, call)) {
            told[pid]++;
        }
    }
    Wakeups own;
    for (const auto &[thread, n] : told)
        if (!process_of.count(thread) || process_of[thread] != first)
            own.told += n;
    for (const auto &[thread, n] : wakeups)
        if (process_of.count(thread) && process_of[thread] == first) {
            own.by_thread[thread] = n;
            own.total += n;
        }
    return own;
}

std::string described(const Wakeups &w)
{
    std::string text;
    for (const auto &[thread, n] : w.by_thread)
        text += "thread " + std::to_string(thread) + ": " + std::to_string(n) + " wake-ups\n";
    return text;
}

// bartime at twenty times its speed redraws twice a second: a frame and a
// sleep each time. Without a live view panel-emu has no clock of its own:
// it wakes a few times for each request (its front end's thread takes the
// request, the run loop traces it), for the end that --seconds sets and
// for the program's end, and never between.
TEST(WakeupBudget, PanelEmuWakesOnlyForTheProgramsRequests)
{
    const auto strace = on_path("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";
    const std::string log = temp_file("strace"), trace = temp_file("trace");
    const CommandResult r = run_command({*strace, "-f", "-qq", "-o", log, "-e", traced_calls, PANEL_EMU, "--trace",
                                         trace, "--speed", "20", "--seconds", "4", "--", BARTIME},
                                        120);
    ASSERT_EQ(r.status, 124) << r.err;
    const std::vector<std::string> requests = lines_of(slurp(trace));
    const auto frames = std::count_if(requests.begin(), requests.end(), [](const std::string &l) {
        return l.find(" write 960 ") != std::string::npos;
    });
    ASSERT_GE(frames, 4) << "bartime drew too little to count on";
    const Wakeups w = own_wakeups(slurp(log));
    // Each frame is traced as it comes: the run loop wakes for it.
    EXPECT_GE(w.total, static_cast<std::size_t>(frames)) << described(w);
    EXPECT_LE(w.total, 3 * (requests.size() + w.told) + 10)
        << requests.size() << " requests, " << w.told << " calls told of\n"
        << described(w);
    std::filesystem::remove(log);
    std::filesystem::remove(trace);
}

}  // namespace
