// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "machine.h"

#include "box_targets.h"
#include "names.h"
#include "process.h"
#include "tunnel.h"

#include <elf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace emu {

namespace {

// The box targets by their ELF identity. A new target is one line here
// and its toolchain file.
const BoxTarget box_targets[] = {
    {"arm-linux-gnueabihf", EM_ARM, 32, false, FloatAbi::hard},
    {"arm-linux-gnueabi", EM_ARM, 32, false, FloatAbi::soft},
    {"aarch64-linux-gnu", EM_AARCH64, 64, false, FloatAbi::any},
    {"powerpc-linux-gnu", EM_PPC, 32, true, FloatAbi::any},
    {"mips-linux-gnu", EM_MIPS, 32, true, FloatAbi::any},
    {"mipsel-linux-gnu", EM_MIPS, 32, false, FloatAbi::any},
};

struct MachineName {
    std::uint16_t machine;
    const char *name;
};
// EM_ARM and EM_AARCH64 share the name "ARM", as the two PowerPC machines share theirs:
// machine_name() puts the word size in front, which tells them apart.
const MachineName machine_names[] = {
    {EM_386, "x86"},     {EM_X86_64, "x86-64"},  {EM_ARM, "ARM"},       {EM_AARCH64, "ARM"},
    {EM_MIPS, "MIPS"},   {EM_PPC, "PowerPC"},    {EM_PPC64, "PowerPC"}, {EM_RISCV, "RISC-V"},
    {EM_SH, "SuperH"},   {EM_SPARC, "SPARC"},    {EM_SPARCV9, "SPARC"}, {EM_S390, "S/390"},
    {EM_ALPHA, "Alpha"}, {EM_PARISC, "PA-RISC"}, {EM_68K, "m68k"},      {EM_LOONGARCH, "LoongArch"},
};

// A field of the header in the file's byte order.
std::uint64_t field(const unsigned char *bytes, std::size_t size, bool big_endian)
{
    // Bytes are taken from the least significant up, so the host's own byte order plays no part.
    // The big-endian bytes 00 28 of a two-byte field give 0x28 at i = 0 and 0x00 << 8 at i = 1:
    // 0x28, which is EM_ARM. `size` may be 8 at most, or the shift would pass the width of the
    // value.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; i++)
        value |= std::uint64_t{bytes[big_endian ? size - 1 - i : i]} << (8 * i);
    return value;
}

// An ARM file without the hard-float flag counts as soft, even when it carries no float flag at
// all; other machines get `any`.
FloatAbi float_abi_of(const ElfIdentity &e)
{
    if (e.machine != EM_ARM)
        return FloatAbi::any;
    if (e.flags & EF_ARM_ABI_FLOAT_HARD)
        return FloatAbi::hard;
    return FloatAbi::soft;
}

// `what` brings its own verb, since the sentence goes on with "past its end".
[[noreturn]] void cut_short(const std::filesystem::path &file, const char *what)
{
    throw ExecError(shown_name(file.string()) + " is an ELF file cut short: " + what + " past its end");
}

// The program's interpreter, from its program headers, which must all be
// in the file: a file cut short would otherwise look statically linked.
std::string interpreter_of(std::istream &in, const std::filesystem::path &file, const unsigned char *header,
                           bool wide, bool big)
{
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    // The 64-bit header has wider addresses and offsets, so each field from here on has one place
    // per class: the table's offset at 32 or 28, the size of an entry at 54 or 42, their number at
    // 56 or 44.
    const std::uint64_t phoff = field(header + (wide ? 32 : 28), wide ? 8 : 4, big);
    const std::uint64_t phentsize = field(header + (wide ? 54 : 42), 2, big);
    const std::uint64_t phnum = field(header + (wide ? 56 : 44), 2, big);
    // The order matters: `phoff > size` is ruled out before the subtraction, which would otherwise
    // wrap round to a huge number. The product of two 16-bit fields cannot overflow 64 bits. With
    // no program headers the other fields are not looked at, and the file counts as static.
    if (phnum > 0 && (phentsize < (wide ? 56u : 32u) || phoff > size || phnum * phentsize > size - phoff))
        cut_short(file, "its program headers lie");
    for (std::uint64_t i = 0; i < phnum; i++) {
        unsigned char entry[64] = {};
        in.seekg(static_cast<std::streamoff>(phoff + i * phentsize));
        // Entries may be larger than the structure known here: the step is the file's own
        // phentsize, but no more than the buffer's 64 bytes are read.
        in.read(reinterpret_cast<char *>(entry),
                static_cast<std::streamsize>(std::min<std::uint64_t>(phentsize, 64)));
        if (!in)
            cut_short(file, "its program headers lie");
        if (field(entry, 4, big) != PT_INTERP)
            continue;
        const std::uint64_t offset = field(entry + (wide ? 8 : 4), wide ? 8 : 4, big);
        const std::uint64_t length = field(entry + (wide ? 32 : 16), wide ? 8 : 4, big);
        // Tested without adding offset and length, whose sum could overflow in a damaged 64-bit
        // file.
        if (offset > size || length > size - offset)
            cut_short(file, "the name of its interpreter lies");
        // The length comes from the file, so the cap bounds what is allocated for it.
        std::string path(static_cast<std::size_t>(std::min<std::uint64_t>(length, 4096)), '\0');
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(path.data(), static_cast<std::streamsize>(path.size()));
        // The segment holds the name with its terminating NUL; going through c_str() drops that
        // and whatever follows.
        return std::string(path.c_str());
    }
    return "";
}

// EI_CLASS or EI_DATA of a value that no ELF file has: not taken for the
// machine's own word size or byte order.
[[noreturn]] void unreadable(const std::filesystem::path &file, const char *field_name, int value)
{
    throw ExecError(shown_name(file.string()) + " is no ELF file that panel-emu can read: its " + field_name +
                    " is " + std::to_string(value) + ", which no ELF file has");
}

}  // namespace

std::optional<ElfIdentity> read_elf(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char header[64] = {};
    in.read(reinterpret_cast<char *>(header), sizeof header);
    // A file that could not be opened reads as zero bytes, so it ends here too, as no ELF file.
    if (in.gcount() < SELFMAG || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    if (header[EI_CLASS] != ELFCLASS32 && header[EI_CLASS] != ELFCLASS64)
        unreadable(file, "class (EI_CLASS)", header[EI_CLASS]);
    if (header[EI_DATA] != ELFDATA2LSB && header[EI_DATA] != ELFDATA2MSB)
        unreadable(file, "byte order (EI_DATA)", header[EI_DATA]);
    const bool wide = header[EI_CLASS] == ELFCLASS64;
    // A 32-bit header is 52 bytes, which is all of a program without
    // program headers; a file cut shorter is no program.
    if (in.gcount() < (wide ? 64 : 52))
        return std::nullopt;
    // Reading 64 bytes from a file of 52 to 63 sets eofbit and failbit. With failbit left set, the
    // seeks and reads in interpreter_of() would fail and a whole file would be reported as cut
    // short.
    in.clear();
    ElfIdentity e;
    e.word_bits = wide ? 64 : 32;
    e.big_endian = header[EI_DATA] == ELFDATA2MSB;
    // e_machine lies at 18 in both classes, before the first field whose width differs; e_flags
    // comes after those, at 48 or 36.
    e.machine = static_cast<std::uint16_t>(field(header + 18, 2, e.big_endian));
    e.flags = static_cast<std::uint32_t>(field(header + (wide ? 48 : 36), 4, e.big_endian));
    e.interpreter = interpreter_of(in, file, header, wide, e.big_endian);
    return e;
}

bool carries_front_end(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string marker = TUNNEL_MARKER;
    std::string window;
    std::array<char, 65536> chunk{};
    // The last chunk is usually short, which makes read() fail although it delivered bytes:
    // gcount() keeps the loop going for them.
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        window.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (window.find(marker) != std::string::npos)
            return true;
        // The tail is kept so that a marker split between two chunks is still found, while the
        // window never grows past one chunk and one marker's length.
        window.erase(0, window.size() > marker.size() ? window.size() - marker.size() : 0);
    }
    return false;
}

std::string machine_name(const ElfIdentity &e)
{
    // The number stands when the table has no name for the machine.
    std::string name = "machine " + std::to_string(e.machine);
    for (const MachineName &m : machine_names)
        if (m.machine == e.machine)
            name = m.name;
    std::string out = std::to_string(e.word_bits) + "-bit " + name;
    if (e.machine == EM_ARM)
        out += float_abi_of(e) == FloatAbi::hard ? ", hard float" : ", soft float";
    return out + (e.big_endian ? ", big-endian" : ", little-endian");
}

// The result points into the static table, so it stays valid and is not to be freed. A 32-bit
// little-endian ARM file with the hard-float flag gives arm-linux-gnueabihf, without it
// arm-linux-gnueabi; a 64-bit MIPS file gives null.
const BoxTarget *box_target_of(const ElfIdentity &e)
{
    for (const BoxTarget &t : box_targets)
        if (t.machine == e.machine && t.word_bits == e.word_bits && t.big_endian == e.big_endian &&
            (t.float_abi == FloatAbi::any || t.float_abi == float_abi_of(e)))
            return &t;
    return nullptr;
}

const std::vector<BuiltTarget> &built_targets()
{
    // Built once, at the first call, so the reference returned stays good for the rest of the run.
    static const std::vector<BuiltTarget> targets = [] {
        std::vector<BuiltTarget> out;
        for (const PanelEmuBuiltTarget &t : panel_emu_built_targets) {
            // An entry without a triplet ends the list.
            if (!t.triplet)
                break;
            // Both strings are split at white space, so an option and its value become two
            // elements, and a blank string gives an empty list. Neither pointer may be null.
            std::istringstream names(t.qemu), options(t.qemu_options);
            out.push_back({t.triplet,
                           t.architecture,
                           {std::istream_iterator<std::string>(names), std::istream_iterator<std::string>()},
                           {std::istream_iterator<std::string>(options), std::istream_iterator<std::string>()}});
        }
        return out;
    }();
    return targets;
}

}  // namespace emu
