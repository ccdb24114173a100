// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "box_root.h"

#include <elf.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace emu {

namespace {

// Writes a box's initramfs as a cpio archive straight to disk, and works out which shared
// libraries an ELF program needs beside it. Files, links, devices and folders all end in
// Cpio::entry, which appends one record to the stream, so the order of calls is the order in the
// archive. Missing parent folders are written first, and a set of folder names keeps each to one
// record. finish() has to come last, as it writes the end marker and reports failed writes. The
// library search reads ELF section headers itself, so it also works for programs of another CPU.
std::string slurp_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A path in the archive: relative, as the kernel's unpacker takes it.
std::string in_archive(const std::string &path)
{
    std::size_t start = 0;
    while (start < path.size() && path[start] == '/')
        start++;
    return path.substr(start);
}

}  // namespace

Cpio::Cpio(const std::filesystem::path &file) : path_(file), out_(file, std::ios::binary | std::ios::trunc)
{
    if (!out_)
        throw std::runtime_error("cannot write the box's initramfs " + file.string());
}

void Cpio::entry(const std::string &path, unsigned mode, const std::string &bytes, unsigned major, unsigned minor)
{
    const std::string name = in_archive(path);
    char header[111];
    // The "newc" header is the magic and thirteen fields of eight hex digits, 6 + 13 * 8 = 110
    // bytes; the buffer's 111th is snprintf's NUL, which is not written. Owner, group and time are
    // zero, and the name's size counts its NUL.
    std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", inode_++,
                  mode, 0u, 0u, 1u, 0u, static_cast<unsigned>(bytes.size()), 0u, 0u, major, minor,
                  static_cast<unsigned>(name.size() + 1), 0u);
    // Name and data must each end on a multiple of four. For "init", 110 + 5 = 115 bytes take one
    // zero; the outer % 4 turns a pad of four into none.
    const auto pad = [this](std::size_t written) {
        static const char zeros[4] = {};
        out_.write(zeros, static_cast<std::streamsize>((4 - written % 4) % 4));
    };
    out_.write(header, 110);
    out_.write(name.c_str(), static_cast<std::streamsize>(name.size() + 1));
    pad(110 + name.size() + 1);
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    pad(bytes.size());
}

// For "a/b/c" this makes "a", then "a/b"; the last part is left to the caller. The unpacker does
// not create missing folders, so they must precede what they hold.
void Cpio::parents(const std::string &path)
{
    const std::string name = in_archive(path);
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        folder(name.substr(0, slash));
}

void Cpio::folder(const std::string &path, unsigned mode)
{
    const std::string name = in_archive(path);
    // The first record of a folder wins: one already made as a parent keeps that mode, whatever a
    // later call asks for.
    if (name.empty() || folders_.count(name))
        return;
    parents(name);
    folders_.insert(name);
    entry(name, S_IFDIR | mode, "");
}

void Cpio::file(const std::string &path, const std::string &bytes, unsigned mode)
{
    parents(path);
    entry(path, S_IFREG | mode, bytes);
}

void Cpio::copy(const std::string &path, const std::filesystem::path &from, unsigned mode)
{
    file(path, slurp_file(from), mode);
}

void Cpio::symlink(const std::string &path, const std::string &target)
{
    parents(path);
    // A link's target is the record's data, so unlike the path it keeps a leading slash.
    entry(path, S_IFLNK | 0777, target);
}

void Cpio::character_device(const std::string &path, unsigned mode, unsigned major, unsigned minor)
{
    parents(path);
    entry(path, S_IFCHR | mode, "", major, minor);
}

void Cpio::node(const std::string &path, unsigned mode, unsigned major, unsigned minor)
{
    parents(path);
    entry(path, mode, "", major, minor);
}

void Cpio::finish()
{
    entry("TRAILER!!!", 0, "");
    out_.close();
    // The stream's error state stays set, so this one check after closing also catches a write
    // that failed in an earlier entry.
    if (!out_)
        throw std::runtime_error("cannot write the box's initramfs " + path_.string());
}

namespace {

// A field of an ELF file in its byte order.
std::uint64_t field(const std::string &bytes, std::size_t at, std::size_t width, bool big)
{
    // Offsets come from the file itself; the throw ends the parse of a damaged file, and
    // needed_libraries catches it.
    if (at + width > bytes.size())
        throw std::out_of_range("past the end");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; i++)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + (big ? width - 1 - i : i)])} << (8 * i);
    return value;
}

// The names in an ELF file's DT_NEEDED entries, from its section headers:
// the dynamic section and the string table it links to.
std::vector<std::string> needed_names(const std::string &elf)
{
    if (elf.size() < 64 || elf.compare(0, SELFMAG, ELFMAG) != 0)
        return {};
    const bool wide = elf[EI_CLASS] == ELFCLASS64, big = elf[EI_DATA] == ELFDATA2MSB;
    const std::size_t word = wide ? 8 : 4;
    const std::uint64_t shoff = field(elf, wide ? 40 : 32, word, big);
    const std::uint64_t shentsize = field(elf, wide ? 58 : 46, 2, big);
    const std::uint64_t shnum = field(elf, wide ? 60 : 48, 2, big);
    const auto section = [&](std::uint64_t i, std::size_t at, std::size_t width) {
        return field(elf, shoff + i * shentsize + at, width, big);
    };
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < shnum; i++) {
        if (section(i, 4, 4) != SHT_DYNAMIC)
            continue;
        const std::uint64_t offset = section(i, wide ? 24 : 16, word), size = section(i, wide ? 32 : 20, word);
        // The dynamic section's link field is the index of its string table's section, whose file
        // offset is read here.
        const std::uint64_t strings = section(section(i, wide ? 40 : 24, 4), wide ? 24 : 16, word);
        // An entry is a tag and a value of one word each: 16 bytes in a 64-bit file, 8 in a 32-bit
        // one.
        for (std::uint64_t at = offset; at + 2 * word <= offset + size; at += 2 * word) {
            const std::uint64_t tag = field(elf, at, word, big);
            if (tag == DT_NULL)
                break;
            if (tag == DT_NEEDED) {
                const std::size_t start = strings + field(elf, at + word, word, big);
                const std::size_t end = elf.find('\0', start);
                if (start < elf.size() && end != std::string::npos)
                    names.push_back(elf.substr(start, end - start));
            }
        }
    }
    return names;
}

}  // namespace

// Follows the libraries' own needs too, through a stack of files still to read. The program is not
// in the result, and a name that no folder holds is left out without an error.
std::vector<std::filesystem::path> needed_libraries(const std::filesystem::path &program,
                                                    const std::vector<std::filesystem::path> &folders)
{
    std::vector<std::filesystem::path> found;
    std::set<std::string> seen;
    std::vector<std::filesystem::path> pending = {program};
    while (!pending.empty()) {
        const std::filesystem::path next = pending.back();
        pending.pop_back();
        std::vector<std::string> names;
        try {
            names = needed_names(slurp_file(next));
        } catch (const std::exception &) {
            continue;  // a file that is no ELF file: the loader says so
        }
        for (const std::string &name : names) {
            // Marking names before the lookup keeps libraries that need each other from looping.
            if (!seen.insert(name).second)
                continue;
            for (const std::filesystem::path &folder : folders)
                if (std::filesystem::exists(folder / name)) {
                    found.push_back(folder / name);
                    pending.push_back(folder / name);
                    // The first folder that has the name wins, so the order of `folders` matters.
                    break;
                }
        }
    }
    return found;
}

}  // namespace emu
