// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The system calls of a program, from a log of `strace -f -k`, told apart
// by who made them: the program itself (through the C library, or through
// panel-emu's preload, which makes a sleep's system call itself at another
// speed), or the preload telling panel-emu of a sleep through its tunnel
// (the system call of its tunnel_call).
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
    std::string function;               // as the program called it: "write", "usleep", "localtime", ...
    bool told = false;                  // the preload told panel-emu of it through its tunnel
    std::vector<std::string> syscalls;  // the program's own, without the preload's tunnel
};

// Whether the call is the C library's `function` (or its internal name,
// "__write" for "write") and made exactly the system call `syscall`.
bool made(const Call &call, const std::string &function, const std::string &syscall);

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

// "write: write; usleep: clock_nanosleep": the calls, and the system calls
// that the program made itself in each.
std::string describe(const std::vector<Call> &calls);
