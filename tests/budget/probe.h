// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The command line of a probe that runs one of its operations many times
// over, for callgrind (or qemu-user) to count:
//   PROBE OPERATION CALLS
// Its operations are a table, a name and what CALLS calls of it do; a
// wrong command line is said with the usage and ends with status 2.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

struct ProbeOperation {
    const char *name;
    void (*run)(long calls);
};

template <std::size_t N>
int run_probe(const char *probe, const ProbeOperation (&operations)[N], int argc, char **argv)
{
    std::string names;
    for (const ProbeOperation &o : operations)
        names += (names.empty() ? "" : "|") + std::string(o.name);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s %s CALLS\n", probe, names.c_str());
        return 2;
    }
    const long calls = std::atol(argv[2]);
    if (calls <= 0) {
        std::fprintf(stderr, "%s: CALLS must be positive\n", probe);
        return 2;
    }
    for (const ProbeOperation &o : operations)
        if (argv[1] == std::string(o.name)) {
            o.run(calls);
            return 0;
        }
    std::fprintf(stderr, "%s: unknown operation %s\n", probe, argv[1]);
    return 2;
}
