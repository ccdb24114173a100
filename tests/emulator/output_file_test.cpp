// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The files panel-emu writes, on their ways to fail: whatever it had
// opened on the way (the folder it holds, the temporary) is closed again.
#include "output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

std::size_t descriptors_open()
{
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

TEST(OutputFile, APathRefusedOnTheWayKeepsNothingOpen)
{
    const std::string folder = testing::TempDir();
    const struct {
        const char *name;
        std::string path;
    } cases[] = {
        // Refused once the folder is held: a name longer than it takes, a
        // folder that takes no file.
        {"name_too_long", folder + std::string(300, 'n')},
        {"folder_takes_none", "/proc/out.png"},
        {"no_folder", "/nonexistent/out.png"},
        {"a_folder", folder},
    };
    for (const auto &c : cases) {
        const std::size_t open_before = descriptors_open();
        EXPECT_THROW(emu::OutputFile file(c.path), std::runtime_error) << c.name;
        EXPECT_EQ(descriptors_open(), open_before) << c.name << ": refused, and kept open";
    }
}

}  // namespace
