// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The program's standard output and error, held back while the live view
// has the terminal: each kept in a file of the run's, up to a bound, and
// what comes past the bound counted and dropped, so that a program that
// writes without end fills neither the memory nor the disk. What a full
// disk does not take is counted as dropped too, with the reason.
#pragma once

#include "descriptor.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

namespace emu {

class HeldOutput {
public:
    static constexpr std::uint64_t bound = 1 << 20;  // bytes kept of each stream

    // Keeps the streams in `folder`, as the files "stdout" and "stderr".
    explicit HeldOutput(const std::filesystem::path &folder);
    ~HeldOutput();
    HeldOutput(const HeldOutput &) = delete;
    HeldOutput &operator=(const HeldOutput &) = delete;

    // The ends the program writes to, as its descriptors 1 and 2.
    int program_end(int stream) const { return write_[stream - 1].get(); }
    // Once the program has them: ours go, and what comes is kept.
    void keep();
    // What the streams hold now is kept; then no more (the program has
    // ended; what it left running may still write, to nobody).
    void finish();

    std::filesystem::path file(int stream) const;
    // The bytes not kept, and those kept.
    std::uint64_t dropped(int stream) const;
    std::uint64_t kept(int stream) const;
    // Why the file took no more (ENOSPC, say), or 0 when it took all it
    // was given.
    int error(int stream) const;

private:
    void loop();
    bool take(int which);  // one read of a stream; false at its end

    std::filesystem::path folder_;
    // Each closed with the object, or with what was made of it when a
    // later one of them could not be made.
    Descriptor read_[2], write_[2], file_[2];
    Descriptor wake_;
    std::uint64_t kept_[2] = {0, 0}, dropped_[2] = {0, 0};
    int error_[2] = {0, 0};
    bool open_[2] = {true, true};
    bool stopping_ = false;
    mutable std::mutex mutex_;
    std::thread thread_;
};

}  // namespace emu
