// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The outside tools that the budgets are counted with.
#pragma once

#include <optional>
#include <string>

// The full name of a program on PATH, or nothing when it is not installed.
std::optional<std::string> on_path(const std::string &name);

// A new empty file under the test's temporary directory.
std::string temp_file(const std::string &stem);
