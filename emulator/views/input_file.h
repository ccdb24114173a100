// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A file that panel-emu reads: a trace to replay, a font, the bytes of
// --random. It is opened without waiting, since a pipe that no one writes
// yet would hold open() up while the ending signals are blocked, and what
// cannot be read the way its option needs (a folder, a device, a pipe where
// only a file will do) is refused at once. A pipe is waited for as it is
// read, and the wait ends when an ending signal comes.
#pragma once

#include "descriptor.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <streambuf>
#include <string>

namespace emu {

class InputFile : public std::streambuf {
public:
    enum class Kind {
        regular,          // a file, which has an end and never waits
        regular_or_pipe,  // or a pipe (a FIFO, /dev/stdin, <(...)), read as it comes
    };
    // `option` names the file in messages ("--random", "--replay").
    // Throws std::runtime_error when it cannot be opened or is not of the
    // kind asked for.
    InputFile(const std::filesystem::path &path, const std::string &option, Kind kind);
    ~InputFile() override;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // Up to out.size() bytes, 0 at the end. Throws std::runtime_error when
    // the file cannot be read, or when a wait for a pipe's writer was given
    // up (gave_up() then says so).
    std::size_t read(std::span<std::uint8_t> out);
    // A regular file's size when it was opened; 0 for a pipe.
    std::uint64_t size() const { return size_; }
    int descriptor() const { return fd_.get(); }
    bool pipe() const { return pipe_; }
    bool gave_up() const { return gave_up_; }
    const std::filesystem::path &path() const { return path_; }

    // A wait for a pipe's writer gives up once this flag, set by a signal
    // handler, is set.
    static void give_up_when(const volatile int *flag) { give_up_ = flag; }

protected:
    int_type underflow() override;
    // What a pipe has ready, so that in_avail() tells whether a read would
    // wait: the bytes in it, -1 once its writer has gone and none are
    // left, 0 while it waits for more. 0 for a regular file, whose reads
    // never wait.
    std::streamsize showmanyc() override;

private:
    [[noreturn]] void fail(int error) const;
    static inline const volatile int *give_up_ = nullptr;

    std::filesystem::path path_;
    std::string option_;
    Descriptor fd_;  // closed too when the file is refused as it is opened
    bool pipe_ = false;
    bool gave_up_ = false;
    std::uint64_t size_ = 0;
    char buffer_[1 << 16];
};

}  // namespace emu
