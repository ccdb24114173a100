// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The system calls of a program, from a log of `strace -f -k`, told apart
// by who made them: the program itself (through the C library), or
// umockdev's preload forwarding one of its calls on the panel to the
// emulator, which takes several system calls of the preload's own.
#pragma once

#include <string>
#include <vector>

struct Syscall {
    std::string name;
    // The stack, innermost first, each frame as "object(function+offset)".
    std::vector<std::string> frames;
};

std::vector<Syscall> parse_strace(const std::string &log);

// One call that the program made: the function that it called and the
// system calls made on its behalf.
struct Call {
    std::string function;    // as the program called it: "write", "usleep", "localtime", ...
    bool forwarded = false;  // handled by the emulator through umockdev's preload
    std::vector<std::string> syscalls;
};

// The program's calls, in order, from the syscalls made while its own code
// (the object `program`) was on the stack; those before main and after the
// program's code is gone (the loader's) belong to none. Successive system
// calls from the same call site and function make up one call.
std::vector<Call> program_calls(const std::vector<Syscall> &syscalls, const std::string &program);

// The calls between successive calls that match, one group per gap: for a
// loop that makes the matching call once a pass, what each pass added.
template <class Match> std::vector<std::vector<Call>> between(const std::vector<Call> &calls, Match match)
{
    std::vector<std::vector<Call>> gaps;
    bool seen = false;
    std::vector<Call> gap;
    for (const Call &c : calls) {
        if (match(c)) {
            if (seen)
                gaps.push_back(gap);
            seen = true;
            gap.clear();
        } else if (seen) {
            gap.push_back(c);
        }
    }
    return gaps;
}

// "write (forwarded); usleep: clock_nanosleep": the calls, and the system
// calls that the program made itself in each.
std::string describe(const std::vector<Call> &calls);
