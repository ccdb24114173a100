// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The program's faked clock, through libfaketime: where the library is,
// what the program's environment needs, the --time values, and the files
// that libfaketime leaves behind.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace emu {

// libfaketime as installed by Debian's faketime package, or the copy that
// PANEL_EMU_FAKETIME names.
std::string faketime_library();

// The settings that fake the clock at `fake_time` (a FAKETIME value).
std::vector<std::pair<std::string, std::string>> faked_clock_settings(const std::string &fake_time);

// FAKETIME values: the clock starting at a local time given as
// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" in the zone TZ names (empty
// when the text is not such a time of a real day, or when the zone's
// clocks go forward over it), or at an instant given in seconds since the
// epoch. A local time that comes twice (the clocks go back over it) starts
// at the first.
std::optional<std::string> faketime_at_local(const std::string &text);
std::string faketime_at_instant(long long seconds);
// How often the zone's clocks show a local time of that form: 0 (they go
// forward over it), 1, or 2 (they go back over it); -1 when the text is not
// such a time of a real day.
int local_time_occurrences(const std::string &text);

// How many times as fast as ours the clock of a FAKETIME value runs (its
// "xN"): 1 when it does not say.
double speed_of(const std::string &fake_time);

// Removes what libfaketime left in /dev/shm for processes of ours that are
// gone.
void remove_stale_faketime_files();
// In the program's process, before it runs under libfaketime: removes
// what libfaketime left in /dev/shm for a process gone before with this
// one's id, which would stop it. Safe after a fork.
void remove_own_faketime_files() noexcept;

}  // namespace emu
