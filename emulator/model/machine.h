// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Which machine a program is for, read from its ELF header, and the box
// targets panel-emu runs under qemu-user: one entry each, found by the
// machine, word size, byte order and (for ARM) the float ABI.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct ElfIdentity {
    int word_bits = 0;  // 32 or 64
    bool big_endian = false;
    std::uint16_t machine = 0;  // e_machine
    std::uint32_t flags = 0;    // e_flags
    std::string interpreter;    // PT_INTERP: empty for a static program
};

// The ELF header of a file; none when it is not an ELF file (a script).
// Throws ExecError for an ELF file that cannot be run as it is: one whose
// class or byte order no ELF file has, or one cut short before the end of
// its program headers or of its interpreter's name.
std::optional<ElfIdentity> read_elf(const std::filesystem::path &file);
// Whether the file carries panel-emu's front end linked in (its marker).
bool carries_front_end(const std::filesystem::path &file);
// "32-bit ARM, hard float, little-endian": the machine, for a message.
std::string machine_name(const ElfIdentity &identity);

enum class FloatAbi { any, hard, soft };

struct BoxTarget {
    const char *triplet;
    std::uint16_t machine;
    int word_bits;
    bool big_endian;
    FloatAbi float_abi;  // ARM only
};

// The box target that a program of this identity is built for, if it is one.
const BoxTarget *box_target_of(const ElfIdentity &identity);

// What this build knows of a target from its toolchain file.
struct BuiltTarget {
    std::string triplet;
    std::string architecture;               // Debian's
    std::vector<std::string> qemu;          // qemu-user's names for it
    std::vector<std::string> qemu_options;  // what qemu-user needs besides (a CPU, say)
};
// The targets that this project builds for (cmake/toolchains/).
const std::vector<BuiltTarget> &built_targets();

}  // namespace emu
