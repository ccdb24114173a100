// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A run of one unmodified program on the emulated panel: the program's
// process, panel-emu's front end that its calls on "/dev/vesk/lcd0" (and,
// when scripted, "/dev/urandom") come through (its supervisor, which the
// program's seccomp filter tells of them), the kernel's side of those
// nodes and the driver model behind them, and the record of it all.
#pragma once

#include "booted.h"
#include "descriptor.h"
#include "driver.h"
#include "fake_clock.h"
#include "frontend.h"
#include "held_output.h"
#include "nodes.h"
#include "process.h"
#include "supervisor.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace emu {

struct Options {
    std::vector<std::string> command;  // the program and its arguments
    Faults faults;
    std::optional<RandomScript> random;                            // none: the real "/dev/urandom"
    std::vector<std::pair<std::string, std::string>> environment;  // set for the program
    std::vector<std::string> preload;                              // further libraries to preload
    // The program's clock through libfaketime: a FAKETIME value such as
    // "@2026-12-18 12:34:00" (start there, in the program's zone) or "+60";
    // its "xN" also makes the program's sleeps pass N times sooner.
    std::optional<std::string> fake_time;
    // A box target's program runs under qemu-user with this C library;
    // none: Debian's cross libc for the target, /usr/TRIPLET.
    std::optional<std::filesystem::path> sysroot;
    bool capture_output = true;  // false: the program keeps our stdout and stderr
    TextSize text;               // the grid of text mode, which the font's cell sets
    // true: the session keeps the whole record (events(), wait_for()).
    // false: the record is a stream that the caller takes as it comes
    // (take_events()); the program waits while more than a bounded amount
    // of it is waiting to be taken, so that a run of days holds its memory.
    bool keep_record = true;
    // true: the program runs in a booted box for its CPU (booted.h), under
    // qemu-system, its calls through the box's kernel; its clock is the
    // box's own, set from fake_time, which may not make it faster.
    bool boot = false;
    std::vector<std::filesystem::path> box_files;  // further files the box holds, at their paths here
    // With boot: a builder's own root (builder_root.h), whose init the box
    // is handed over to, in place of the program (command is empty); a
    // kernel and an initramfs of one's own; more of the kernel's command
    // line (BootSettings says more).
    std::optional<std::filesystem::path> rootfs, kernel, initrd;
    std::string kernel_append;
    // Called with each event and the panel it left, as the driver records
    // it (on the front end's thread, with the session's lock held).
    std::function<void(const Event &, const PanelState &)> observer;
};

class Session : private FrontEnd::Handler {
public:
    explicit Session(Options options);
    ~Session() override;  // ends the program if it still runs, and removes what the run made
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void start();
    // Waits up to `timeout` for the program to end on its own.
    std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
    // Ends the program (SIGTERM, then SIGKILL, to its whole process group)
    // and returns how it ended.
    ExitStatus stop();
    bool running();
    // Why the run could not be what it was meant to be, once the program
    // has ended: a preload of another build of panel-emu, or a box program
    // whose preload did not load.
    std::optional<std::string> failure() const;

    // Waits up to `timeout` until `done` holds for the recorded events.
    bool wait_for(const std::function<bool(const std::vector<Event> &)> &done, std::chrono::milliseconds timeout);

    std::vector<Event> events() const;
    // The events from the first-th on (counted from 0): what came since a
    // caller last looked.
    std::vector<Event> events_from(std::size_t first) const;
    // Without keep_record: the events that came since the last call.
    std::vector<Event> take_events();
    // For a run loop that waits on descriptors while the front end serves
    // the program on its own thread: readable from when an event comes
    // until take_events() takes it (an eventfd of the session's).
    int ready_fd() const { return ready_.get(); }
    // The program's pidfd, readable once it has ended (wait() then reaps
    // it at once); -1 before start(). A booted box's is an eventfd of its
    // relay's, readable once the box has told the program's end, or ended.
    int exit_fd() const { return booted_ ? booted_->exit_fd() : process_.exit_fd(); }
    // The time since the session began, the zero of the events' times.
    std::chrono::nanoseconds elapsed() const;
    PanelState panel() const;
    std::size_t event_count() const;
    // The program's output held back (capture_output): what it wrote to
    // its standard output or error (stream 1 or 2), its first
    // HeldOutput::bound bytes, in a file of the run's; how much more came.
    std::string program_stdout() const;
    std::string program_stderr() const;
    std::filesystem::path held_output(int stream) const { return held_ ? held_->file(stream) : ""; }
    std::uint64_t output_dropped(int stream) const { return held_ ? held_->dropped(stream) : 0; }
    std::uint64_t output_kept(int stream) const { return held_ ? held_->kept(stream) : 0; }
    int output_error(int stream) const { return held_ ? held_->error(stream) : 0; }
    pid_t pid() const { return process_.pid(); }

private:
    std::optional<ExitStatus> reap(bool block);
    bool started() const { return booted_ ? booted_->launched() : process_.started(); }
    BootSettings boot_settings();
    void start_booted();
    void taken(Event &&event);
    template <class F> auto request(F f);

    // What the front end hands on.
    Reply open(Node node, std::uint32_t flags) override;
    Answer call(const NodeCall &call) override;
    void let_go(Node node, bool closed) override;
    void slept(SleepCall call, SleepTime duration, int clock) override;
    void garbled(const std::string &what) override;

    // The run's own files (the program's held-back output), removed with it.
    struct TempFolder {
        TempFolder();
        ~TempFolder();
        TempFolder(const TempFolder &) = delete;
        TempFolder &operator=(const TempFolder &) = delete;
        std::filesystem::path path;
    };

    Options options_;
    TempFolder workdir_;
    mutable std::mutex mutex_;
    std::condition_variable changed_, room_;
    Driver::Clock::time_point began_ = Driver::Clock::now();
    Driver driver_;
    std::vector<Event> record_;
    std::size_t queued_bytes_ = 0;  // of a streamed record not yet taken
    bool closing_ = false;          // no more waiting for room
    bool settling_ = false;         // the end is being taken: no waiting for room
    Descriptor ready_;
    bool ready_told_ = false;  // ready_ is readable
    std::optional<RandomSource> random_;
    std::optional<HeldOutput> held_;
    Nodes nodes_;
    std::unique_ptr<Supervisor> front_end_;  // once started
    bool guest_ = false;                     // a box program under qemu-user
    std::unique_ptr<BootedBox> booted_;      // with Options::boot, in place of the front end and the process
    Process process_;
    std::optional<ExitStatus> exit_;
    std::optional<std::string> failure_;
};

// The number of frames (writes to the panel) among the events.
std::size_t count_writes(const std::vector<Event> &events);

}  // namespace emu
