// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// What panel-emu has on disk only while it runs: the hidden temporaries of
// its outputs and its temporary folders. Each is listed from when it is
// made until it is put in place or removed, so that it goes however
// panel-emu ends: at the end of main, in the handler of a signal that
// crashes it, and in the watchdog when panel-emu is killed. Removing uses
// only calls that are safe in a signal handler and in a child forked from
// a process with threads.
#pragma once

#include <filesystem>
#include <string>

namespace emu::leftovers {

// A file, or a folder to be removed with everything in it. A path too long
// for the list, or one more than it holds, is not listed.
void add(const std::filesystem::path &path);
// A file by its name in a folder that panel-emu holds open: removed there,
// wherever the folder has been moved meanwhile.
void add(int folder, const std::string &name);
// The path is gone, or is panel-emu's output now: no longer listed.
void drop(const std::filesystem::path &path);
void drop(int folder, const std::string &name);
// Removes everything listed, and lists nothing more.
void remove_all() noexcept;
// Closes every descriptor from 3 on but `kept` and the folders of what is
// listed, which remove_all() then needs (the watchdog's start).
void close_all_but(int kept) noexcept;

}  // namespace emu::leftovers
