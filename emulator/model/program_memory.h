// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The memory of a thread of the program, as panel-emu reads and writes it
// while the thread waits in a system call (process_vm_readv and
// process_vm_writev): where the program has mapped nothing, the copy stops,
// as the kernel's own copy would with EFAULT. Under qemu-user the addresses
// are qemu's, as its host call has them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emu {

class ProgramMemory {
public:
    explicit ProgramMemory(pid_t thread) : thread_(thread) {}

    // How many bytes from the start of `into` could be read from `address`.
    std::size_t read_some(std::uint64_t address, std::span<std::uint8_t> into) const;
    // All `size` bytes at `address`, or none when any of them cannot be read.
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t address, std::size_t size) const;
    // A record of the program's at `address`, in the program's layout.
    template <class T> std::optional<T> read_record(std::uint64_t address) const
    {
        T record;
        std::span<std::uint8_t> into(reinterpret_cast<std::uint8_t *>(&record), sizeof record);
        if (read_some(address, into) != sizeof record)
            return std::nullopt;
        return record;
    }
    // A string ending in a NUL within `most` bytes, read a page at a time
    // so that one at the very end of a mapping is read whole. None when it
    // cannot be read, or has no NUL within `most` bytes.
    std::optional<std::string> read_string(std::uint64_t address, std::size_t most) const;
    // How many bytes from the start of `bytes` could be written at `address`.
    std::size_t write_some(std::uint64_t address, std::span<const std::uint8_t> bytes) const;

private:
    pid_t thread_;
};

// Whether the kernel's check of a buffer that a call names (access_ok)
// takes [address, address + size): it must not wrap, nor end past the top
// of user space, which is asked of the kernel once (a write to /dev/null
// of such a range, which touches none of it).
bool in_user_space(std::uint64_t address, std::uint64_t size);

}  // namespace emu
