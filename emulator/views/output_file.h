// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A file that panel-emu writes (a trace, a picture, an animation), made so
// that nothing is lost or half-written: it is written under a temporary
// name beside its place and put in place only when it is complete, so that
// a failed run leaves what was there before untouched. The folder is held
// open from the start and everything is done in it (openat, renameat,
// unlinkat), so that a folder renamed or moved meanwhile gets the file all
// the same, and keeps no temporary. The temporary's name is short and
// says nothing of the file's own, so that any name a folder takes fits;
// the file reaches the disk before its rename, and the rename before
// commit() returns, as careful tools do. A path that names a
// special file (a pipe, a terminal, /dev/stdout, a device) is written
// straight into, and never removed or replaced; /dev/stdout, /dev/stderr
// and /dev/fd/N are panel-emu's own descriptors, written at their place
// (a file that the shell appends to is appended to). Opening checks that the
// path can be written at all, so that a run is not lost for a bad path.
#pragma once

#include "descriptor.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

// Which file a path names, however it is spelt (through links, "..", a
// second hard link): its device and inode, or, for a file not made yet,
// those of its folder and its name there. A device such as /dev/null has
// none: any number of writers may share it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // in that folder, of a file not made yet
    bool operator==(const FileIdentity &) const = default;
};
// The file an input reads; none when there is no such file.
std::optional<FileIdentity> input_identity(const std::filesystem::path &path);
// The file an OutputFile of the path writes or makes; none for a device,
// or when it cannot be made at all.
std::optional<FileIdentity> output_identity(const std::filesystem::path &path);
// The folders that the file an OutputFile of the path makes or replaces
// lies in, its own first and / last; none for a special file, which is
// written into and never replaced.
std::vector<FileIdentity> output_folders(const std::filesystem::path &path);

class OutputFile {
public:
    // Throws std::runtime_error, naming the path, when it cannot be written.
    explicit OutputFile(const std::filesystem::path &path);
    // Written straight into a descriptor of ours (standard output, say),
    // named `name` in messages.
    OutputFile(int fd, const std::string &name);
    // A file never completed leaves no trace of itself.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Each throws std::runtime_error when the bytes cannot be written.
    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view text);
    // Sends on what is buffered, so that a reader sees it now.
    void flush();
    // Completes the file and puts it in place.
    void commit();

    const std::filesystem::path &path() const { return path_; }
    // Opening a pipe that no one reads yet, or a write held up by a reader
    // that reads nothing, gives up with EINTR once this flag is set by a
    // signal handler, whether the signal came during the wait or before.
    static void give_up_when(const volatile int *flag) { give_up_ = flag; }
    // Whether the path is a special file, written straight into.
    bool special() const { return temporary_.empty(); }

private:
    [[noreturn]] void fail(int error) const;
    void open_beside(const std::filesystem::path &target);
    static inline const volatile int *give_up_ = nullptr;

    std::filesystem::path path_;  // as the user gave it
    Descriptor folder_;           // the folder it goes in, held open
    bool folder_synced_ = false;  // the folder was opened for reading: fsync() takes it
    std::string name_;            // its name there
    std::string temporary_;       // where it is made, in the folder; empty: written straight into
    Descriptor fd_;
    std::string buffer_;
    bool committed_ = false;
    bool pipe_ = false;  // a write may wait for a reader
};

}  // namespace emu
