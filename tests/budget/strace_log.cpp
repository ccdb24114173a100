// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "strace_log.h"

#include <regex>
#include <sstream>

namespace {

// "1234  clock_nanosleep(CLOCK_REALTIME, ..." or "1234  <... read resumed>..."
const std::regex call_line(R"(^\d+\s+(?:<\.\.\. )?([a-z_0-9]+)[( ])");
// " > /usr/lib/x86_64-linux-gnu/libc.so.6(usleep+0x45) [0xff295]"
const std::regex frame_line(R"(^ > (.*) \[0x[0-9a-f]+\]$)");

std::string object_of(const std::string &frame) { return frame.substr(0, frame.find('(')); }

std::string function_of(const std::string &frame)
{
    const std::size_t open = frame.find('(');
    // A frame without a parenthesis names no function; object_of then returns the whole text,
    // since substr stops at the end.
    if (open == std::string::npos)
        return "";
    // Stops at the offset or the bracket: "libc.so.6(usleep+0x45)" gives "usleep", and
    // "prog(+0x1189)", which has no symbol, gives an empty name.
    const std::size_t end = frame.find_first_of("+)", open);
    return frame.substr(open + 1, end - open - 1);
}

// The preload's tunnel to panel-emu, not a call of the program's.
bool is_tunnel(const std::string &frame)
{
    return object_of(frame).find("libpanel-emu-preload") != std::string::npos &&
           function_of(frame).rfind("tunnel_call", 0) == 0;  // tunnel_call.constprop.0, say
}

}  // namespace

std::vector<Syscall> parse_strace(const std::string &log)
{
    std::vector<Syscall> out;
    std::istringstream lines(log);
    std::string line;
    bool in_call = false;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, frame_line)) {
            if (in_call)
                out.back().frames.push_back(m[1]);
        } else if (line.find("<unfinished ...>") == std::string::npos && std::regex_search(line, m, call_line)) {
            // An unfinished call is taken when it resumes, with its stack.
            out.push_back({m[1], {}});
            in_call = true;
        } else {
            // Unfinished calls land here too, so any frames after such a line are dropped instead
            // of joining the previous call.
            in_call = false;  // signals and exits
        }
    }
    return out;
}

std::vector<Call> program_calls(const std::vector<Syscall> &syscalls, const std::string &program)
{
    std::vector<Call> calls;
    std::string last_site;
    for (const Syscall &s : syscalls) {
        std::size_t own = 0;
        // Frames run innermost first, so this stops at the program's frame nearest the system
        // call; those below index `own` belong to libraries.
        while (own < s.frames.size() && object_of(s.frames[own]) != program)
            own++;
        // With no frame of the program, or none inside it, there is no called function to name.
        // Clearing the site also makes the next call start a new entry.
        if (own == s.frames.size() || own == 0) {
            last_site.clear();
            continue;
        }
        bool tunnel = false;
        for (std::size_t i = 0; i < own; i++)
            tunnel = tunnel || is_tunnel(s.frames[i]);
        // For frames clock_nanosleep, usleep, main, `own` is 2 and the function is "usleep", the
        // one that the program entered.
        const std::string function = function_of(s.frames[own - 1]);
        const std::string site = s.frames[own] + " " + function;
        if (site != last_site)
            calls.push_back({function, false, {}});
        // An entry exists by now: `site` holds at least a space, so it differs from an empty
        // `last_site` and the first pass pushes.
        calls.back().told = calls.back().told || tunnel;
        if (!tunnel)
            calls.back().syscalls.push_back(s.name);
        last_site = site;
    }
    return calls;
}

bool made(const Call &call, const std::string &function, const std::string &syscall)
{
    // Two writes merged into one call hold two names and do not match.
    return (call.function == function || call.function == "__" + function) &&
           call.syscalls == std::vector<std::string>{syscall};
}

std::string describe(const std::vector<Call> &calls)
{
    std::string out;
    for (const Call &c : calls) {
        if (!out.empty())
            out += "; ";
        // A call with only tunnel traffic shows as its name and a bare colon.
        out += c.function + ":";
        for (const std::string &s : c.syscalls)
            out += " " + s;
    }
    return out.empty() ? "(nothing)" : out;
}
