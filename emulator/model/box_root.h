// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The root file system of a booted box, as the initramfs that its kernel
// unpacks: a cpio archive ("newc") written file by file, each folder
// before what it holds; and the shared libraries a program needs from its
// C library's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace emu {

class Cpio {
public:
    explicit Cpio(const std::filesystem::path &file);
    // Each entry's folders come first, made as they are needed.
    void folder(const std::string &path, unsigned mode = 0755);
    void file(const std::string &path, const std::string &bytes, unsigned mode = 0644);
    // A file of this machine's, under another path; throws when it cannot be read.
    void copy(const std::string &path, const std::filesystem::path &from, unsigned mode);
    void symlink(const std::string &path, const std::string &target);
    void character_device(const std::string &path, unsigned mode, unsigned major, unsigned minor);
    // A node of any other kind: `mode` holds its type (S_IFBLK, S_IFIFO, ...).
    void node(const std::string &path, unsigned mode, unsigned major, unsigned minor);
    // Ends the archive; throws when it could not be written whole.
    void finish();

private:
    void entry(const std::string &path, unsigned mode, const std::string &bytes, unsigned major = 0,
               unsigned minor = 0);
    void parents(const std::string &path);

    std::filesystem::path path_;
    std::ofstream out_;
    std::set<std::string> folders_;
    std::uint32_t inode_ = 1;
};

// The shared libraries that an ELF file needs (its DT_NEEDED, and theirs),
// each found in the first of `folders` that has it; missing ones are left
// for the loader to name.
std::vector<std::filesystem::path> needed_libraries(const std::filesystem::path &program,
                                                    const std::vector<std::filesystem::path> &folders);

}  // namespace emu
