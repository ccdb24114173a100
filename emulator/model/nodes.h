// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The emulated nodes as the kernel shows them to a program: what the kernel
// answers itself before a node's driver sees a call (a descriptor opened
// for the other direction, a driver without read), then the driver of the
// panel, or the scripted random source. Every call that reaches a node is
// recorded, carried out or refused.
#pragma once

#include "driver.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace emu {

// An open of a node, as its descriptors share it.
struct OpenFile {
    Node node = Node::panel;
    std::uint32_t flags = 0;  // open_flag's bits: the access mode and the rest
    // Access mode 3 neither reads nor writes: such a descriptor takes
    // requests only.
    bool readable() const;
    bool writable() const;
};

// The open flags of this machine (O_*) that the driver's file has (its
// f_flags), in the record's bits: the kernel keeps O_CLOEXEC for the
// descriptor, and clears O_CREAT, O_EXCL, O_NOCTTY and O_TRUNC once it has
// done with them, before the driver's open.
std::uint32_t file_flags(int flags);

// The most bytes that one write or read of a node moves: the driver's
// buffer. A longer write takes its first most_bytes, as a driver with a
// buffer of that size does, and a longer read gives at most that many.
inline constexpr std::size_t most_bytes = 65536;

// The kernel's own answer to a call on an open node before the node's
// driver sees it, from the descriptor's access mode; none when the call
// goes on to the driver.
std::optional<Reply> kernel_answer(Call call, const OpenFile &file);

// One of the program's calls on an open, as the front end hands it on: a
// write or read (a vectored or positioned one among them, which the
// drivers take as one plain call), an ioctl, or a writev or readv that the
// access mode refuses.
struct NodeCall {
    Call call = Call::write;
    OpenFile file;
    std::uint64_t a = 0;                  // the bytes asked for (at most most_bytes), or the request
    std::span<const std::uint8_t> bytes;  // what a write or an ioctl carries
    bool unreadable = false;              // the argument or bytes could not be read
    bool unwritable = false;              // a read's destination cannot be written
};

struct Answer {
    Reply reply;
    std::vector<std::uint8_t> bytes;  // what a read gives
};

class Nodes {
public:
    // `random`: the scripted random source, when there is one.
    Nodes(Driver &driver, const Faults &faults, RandomSource *random)
        : driver_(driver), faults_(faults), random_(random)
    {
    }

    // An open of `node` with open_flag's flags: 0, or the error that a
    // node without a driver gives (never recorded: the open reached none).
    Reply open(Node node, std::uint32_t flags);
    Answer handle(const NodeCall &call);

private:
    Answer ioctl(const NodeCall &call);
    Answer write(const NodeCall &call);
    Answer read(const NodeCall &call);
    Reply record_refusal(const NodeCall &call, Reply reply);

    Driver &driver_;
    const Faults &faults_;
    RandomSource *random_;
};

}  // namespace emu
