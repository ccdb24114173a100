// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A descriptor of panel-emu's own, closed when it goes: however a call
// that made it fails on its way, it is not left open. And a descriptor
// passed to another process over a socket.
#pragma once

#include <unistd.h>

#include <utility>

namespace emu {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor &&other) noexcept : fd_(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // No longer ours to close.
    int release() { return std::exchange(fd_, -1); }
    void reset()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Sends the int `value` over the socket `socket`, with the descriptor `fd`
// attached when it is one; whether the whole message went. System calls
// only: it may be called between a fork and an exec.
bool send_descriptor(int socket, int value, int fd) noexcept;

// What send_descriptor sent over `socket`: the descriptor (close-on-exec),
// or -1 when none came with the message; its value in `value`, which is
// -EPIPE when the socket's other end is gone and nothing came. System
// calls only.
int receive_descriptor(int socket, int &value) noexcept;

}  // namespace emu
