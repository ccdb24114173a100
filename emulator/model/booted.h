// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The booted box: the third way of carrying a program's calls to the
// driver model, beside panel-emu's supervisor of a program under its
// seccomp filter (supervisor.h). panel-emu boots a Debian kernel for the
// program's CPU under qemu-system, with an initramfs of its own (the box's
// early stage, emulator/box/, BusyBox, the program and its C library); in
// the box "/dev/vesk/lcd0" is a real character device made through CUSE,
// whose messages the early stage relays raw over a virtio-serial port to
// this relay, which hands each call to the same FrontEnd::Handler as the
// supervisor does, and answers in the box's ABI.
#pragma once

#include "builder_root.h"
#include "descriptor.h"
#include "driver.h"
#include "frontend.h"
#include "fuse_wire.h"
#include "nodes.h"
#include "process.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace emu {

struct BootSettings {
    std::vector<std::string> command;                              // the program and its arguments
    std::vector<std::pair<std::string, std::string>> environment;  // set for the program besides
    // Further files that the box holds, at their paths here (programs that
    // a script runs, with their C library).
    std::vector<std::filesystem::path> files;
    // The box's C library; none: Debian's cross libc for the target, /usr/TRIPLET.
    std::optional<std::filesystem::path> sysroot;
    // The box's clock when the program starts, in seconds since the epoch;
    // none: this machine's.
    std::optional<long long> clock;
    bool random = false;  // "/dev/urandom" is emulated too
    // Where the program's standard output and error go: descriptors that
    // the box takes, and closes when it ends.
    int stdout_fd = -1, stderr_fd = -1;
    // Called on the relay's thread when the program starts, before any of
    // its calls: the zero of the run's time.
    std::function<void()> started;
    // A builder's own root (builder_root.h) in place of the project's box:
    // the early stage hands the box over to its init, and the box's end is
    // the run's; its console is the run's standard output. `command` is
    // then empty.
    std::optional<std::filesystem::path> rootfs;
    // A kernel of one's own, with what the box needs built in (CUSE, FUSE,
    // the virtio console and its transport, devtmpfs; virtio's block device
    // and ext4 for a root on a disk); none: Debian's, from the cache.
    std::optional<std::filesystem::path> kernel;
    // The builder's initramfs, which mounts the root image on the box's
    // disk (root=/dev/vda) and hands over to it; the early stage's archive
    // follows it.
    std::optional<std::filesystem::path> initrd;
    std::string append;  // more of the kernel's command line, after panel-emu's
};

// The box's clock from a FAKETIME value of panel-emu's ("@YYYY-MM-DD
// HH:MM:SS" in the zone TZ names, or "+N" seconds from now); throws
// std::runtime_error for a clock that runs faster, which a box cannot have.
long long box_clock_of(const std::string &fake_time);

// Where a box's kernel for a Debian architecture is kept: PANEL_EMU_BOOT_DIR,
// or $XDG_CACHE_HOME (~/.cache) /vesk-panel/boot, then the architecture.
std::filesystem::path box_kernel_folder(const std::string &architecture);

// Why no box can be booted here for the program (no box target for its
// CPU, no qemu-system, no kernel), in one line; none when one can.
std::optional<std::string> box_missing(const std::filesystem::path &program);

// The memory a box gets: the project's box's 256 MiB, and for a root in
// its initramfs three times the archive more (unpacked, then the files),
// 1 GiB at most.
unsigned box_memory_mib(std::uintmax_t initramfs_bytes, bool root_in_initramfs);

// The folder that the kernel of the program's box is taken from, whether
// it is there or not; none for a program that no box is for.
std::optional<std::filesystem::path> box_kernel_of(const std::filesystem::path &program);

// A signal that ends the run came while the box booted.
struct BootInterrupted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class BootedBox {
public:
    BootedBox(FrontEnd::Handler &handler, BootSettings settings, std::filesystem::path workdir);
    ~BootedBox();  // ends the box if it still runs
    BootedBox(const BootedBox &) = delete;
    BootedBox &operator=(const BootedBox &) = delete;

    // Boots the box and starts the program in it; returns once it runs.
    // Throws ExecError when the program cannot run here (no box for its
    // CPU, no qemu-system, no kernel: status 127), std::runtime_error when
    // the box cannot be what panel-emu needs (status 125). Either way
    // nothing is left running.
    void start();
    // How the program ended, once it has (with `block`, waits); the box
    // is ended then. Once failure() says something, an ExitStatus of
    // SIGKILL.
    std::optional<ExitStatus> reap(bool block);
    // Waits up to `timeout` for the program's end (or the box's), without
    // reaping it; whether it has come.
    bool ended_within(std::chrono::milliseconds timeout);
    // An eventfd, readable once the program has ended, the box has, or the
    // run cannot go on: for a run loop that waits on descriptors.
    int exit_fd() const { return end_told_.get(); }
    // Ends the program (SIGTERM in the box, then SIGKILL), then the box.
    void stop();
    // Why the run could not be what it was meant to be.
    std::optional<std::string> failure() const;
    pid_t pid() const { return qemu_.pid(); }
    // Whether qemu-system was started for the box.
    bool launched() const { return qemu_.started(); }

private:
    struct Open {
        OpenFile file;
    };

    void prepare();
    void make_root(const std::string &triplet, const std::filesystem::path &init);
    void make_builders_root(const std::filesystem::path &init);
    void add_early_stage(Cpio &archive, const std::filesystem::path &init, const std::string &at, bool disk);
    std::vector<std::string> qemu_line(const std::string &architecture);
    std::string kernel_line() const;
    bool read_console();
    std::optional<std::string> console_line_with(const std::string &text) const;
    void box_powered_off();
    void loop();
    bool read_port();
    void take_frame(std::uint16_t kind, std::uint8_t channel, std::uint8_t flags,
                    std::span<const std::uint8_t> payload);
    void hello(std::span<const std::uint8_t> payload);
    void device_message(int device, std::uint8_t flags, std::span<const std::uint8_t> message);
    std::vector<std::uint8_t> answer(int device, std::uint8_t flags, const fuse_wire::Request &request,
                                     std::span<const std::uint8_t> argument);
    std::vector<std::uint8_t> ioctl(const fuse_wire::Request &request, std::span<const std::uint8_t> argument);
    void send(std::uint16_t kind, std::uint8_t channel, std::span<const std::uint8_t> payload);
    void fail(const std::string &what);
    std::string console_tail() const;
    bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds most);
    bool over() const { return exit_ || failure_ || ended_; }  // with mutex_ held
    void tell_changed();
    void end_box();

    FrontEnd::Handler &handler_;
    BootSettings settings_;
    std::filesystem::path workdir_, kernel_folder_, qemu_program_, kernel_;
    std::optional<BuilderRoot> root_;                          // with BootSettings::rootfs
    std::string hand_over_to_;                                 // the root's init, or its initramfs's
    int console_ = -1, qemu_console_ = -1, console_log_ = -1;  // a builder's root's console
    std::string name_;                                         // the program, for messages
    int port_ = -1, qemu_port_ = -1, wake_ = -1;
    Descriptor end_told_;  // readable once over()
    bool end_was_told_ = false;
    Process qemu_;
    std::thread thread_;
    std::vector<std::uint8_t> inbox_;
    std::optional<fuse_wire::BoxAbi> abi_;
    std::map<std::uint64_t, Open> opens_;
    std::uint64_t last_open_ = 0;
    unsigned devices_ = 0, made_ = 0;  // bits of the devices asked for, and made
    bool started_ = false, ended_ = false;
    std::optional<ExitStatus> exit_;
    std::optional<std::string> failure_;
    bool cannot_run_ = false;  // the failure is that the program cannot run
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace emu
