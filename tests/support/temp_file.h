// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A file of the running test's own, removed when the test is done: tests
// run side by side, so the name carries the process and the test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

struct TempFile {
    std::string path;

    explicit TempFile(const std::string &name) : path(testing::TempDir() + test_name() + "-" + name) {}
    ~TempFile() { std::remove(path.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    static std::string test_name()
    {
        const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::to_string(getpid()) + "-" + test->test_suite_name() + "." + test->name();
        std::replace(name.begin(), name.end(), '/', '-');
        return name;
    }
};
