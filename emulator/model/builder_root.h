// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A builder's own root for a booted box (panel-emu --boot --rootfs): a root
// folder (Buildroot's output/target), a root image (ext2, ext3 or ext4:
// Buildroot's rootfs.ext2, Yocto's .rootfs.ext4), an initramfs image (a
// cpio archive, plain or gzip'd), or a folder that holds one such image
// (Buildroot's output/images, Yocto's deploy folder). Its files are read
// here as the box's kernel will read them, links resolved inside the root,
// so that its init's CPU is known, and a root without one refused, before
// any box boots.
#pragma once

#include "box_root.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace emu {

// A root that cannot be booted: not one of the forms above, one that
// cannot be read, or one without an init; what() says which, in one line.
struct RootError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The files of a root, read-only, by their paths in it.
class RootReader {
public:
    virtual ~RootReader() = default;
    // The bytes of the file at `path` (absolute in the root), every link on
    // the way and the last resolved in the root, as its kernel would;
    // none when there is no such regular file. Throws RootError when the
    // root cannot be read.
    virtual std::optional<std::string> read(const std::string &path) = 0;
};

// The readers of each form.
std::unique_ptr<RootReader> folder_reader(const std::filesystem::path &folder);
std::unique_ptr<RootReader> ext_reader(const std::filesystem::path &image);
std::unique_ptr<RootReader> cpio_reader(const std::filesystem::path &image);

struct BuilderRoot {
    enum class Kind {
        folder,     // packed into the box's initramfs
        disk,       // the box's first disk, an ext2, ext3 or ext4 image
        initramfs,  // a cpio archive, the box's initramfs with the early stage's after it
    };
    Kind kind = Kind::folder;
    std::filesystem::path path;  // the folder or the image
    std::filesystem::path init;  // a copy of its /sbin/init, for its ELF header
    // A copy of its own early stage, a development image's (built with the
    // emulated panel: ROOT_EARLY_STAGE), or empty.
    std::filesystem::path early_stage;
};

// Where a development image keeps the booted box's early stage, built
// for it with its own compiler (PANEL_EMULATED_PANEL).
inline constexpr const char *ROOT_EARLY_STAGE = "/usr/lib/vesk-panel/vesk-box-init";

// What `given` is, its init and its own early stage copied into `workdir`. Throws RootError, or
// ExecError when there is nothing at `given`.
BuilderRoot find_builder_root(const std::filesystem::path &given, const std::filesystem::path &workdir);

// A root folder's files into the box's initramfs, as a root's: of uid and
// gid 0, as the builder's tools make them in its images; its links as they
// are, its device nodes and named pipes as nodes. Throws RootError for a
// file that cannot be read.
void pack_root_folder(Cpio &archive, const std::filesystem::path &folder);

}  // namespace emu
