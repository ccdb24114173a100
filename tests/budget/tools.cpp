// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "tools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

// Looks a program up in PATH's directories, first match first, and makes scratch files named by
// stem and process id.
std::optional<std::string> on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    // For "a:b" start goes 0, 2, 4, and 4 is past the size, 3, which ends the loop.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // An empty entry, as in "a::b", is skipped.
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

std::string temp_file(const std::string &stem)
{
    // The same stem twice in one process gives the same file, emptied again.
    const std::string path = testing::TempDir() + stem + "." + std::to_string(getpid());
    std::ofstream created(path, std::ios::trunc);
    return path;
}
