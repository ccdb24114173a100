// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu's front end for a program that it runs: the program's process
// installs panel-emu's seccomp filter (filter.h) before its exec, and every
// call that the filter tells of, in any process or thread of the program,
// waits until a thread of panel-emu's own has looked at it. A call on an
// emulated node's descriptor (node_files.h) is answered as the driver and
// the kernel in front of it answer it, through the session's Handler;
// an open of a node's path (node_paths.h) is given a descriptor of its
// own; a close is noted for the trace's close or release, a sleep for its
// line; everything else the kernel makes as it would have. What the
// program's preload says through the tunnel (tunnel.h) comes in the same
// way.
#pragma once

#include "filter.h"
#include "frontend.h"
#include "node_files.h"

#include <linux/seccomp.h>
#include <poll.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace emu {

// The ranges of the program's memory that a call names: address, length.
using Segments = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

class Supervisor : public FrontEnd {
public:
    struct Settings {
        double speed = 1;     // the program's pauses pass this many times sooner
        bool random = false;  // "/dev/urandom" is emulated too
        // A box program under qemu-user: whether its machine is big-endian
        // (an int argument comes in its order). Its sleeps that its preload
        // did not tell of are qemu's own, and not recorded.
        std::optional<bool> guest_big_endian;
        // Called on the supervisor's thread with the program's listener once
        // it has come (for the watchdog, which keeps a copy).
        std::function<void(int)> listener_taken;
    };

    // Throws std::runtime_error when this kernel cannot run a program on
    // the emulated panel, saying why.
    Supervisor(Handler &handler, Settings settings);
    ~Supervisor() override;
    Supervisor(const Supervisor &) = delete;
    Supervisor &operator=(const Supervisor &) = delete;

    // What the program's process does just before its exec: system calls
    // only (it is a fork of a process with threads). False: the program
    // cannot run under the filter.
    std::function<bool()> program_side() const;
    // The thread starts: it waits for the program's listener, then serves.
    void serve();
    // The program's process has been started (`pid`), or could not be (-1).
    void started(pid_t pid);
    // Handles what has come and waits, on the caller's thread: what a
    // program that has ended did before it ended comes before its end.
    void settle();
    // Whether a box program's preload said hello: it loaded.
    bool greeted() const;
    // Whether `pid`, a child of ours, is a process of this run: one that
    // made a told call, or descends from one, or has a filter that no other
    // supervisor of ours knows. Its children are the run's too, once they
    // come to us.
    bool of_the_run(pid_t pid);

private:
    // How a told call is answered.
    struct Response {
        // kernel: the kernel makes the call; answer: `result`, or -1 and
        // `error`; sent: answered already; gone: the call was given up.
        enum class How { kernel, answer, sent, gone } how = How::kernel;
        long result = 0;
        int error = 0;
        static Response by_kernel() { return {}; }
        static Response of(Reply r) { return {How::answer, r.result, r.result < 0 ? r.error : 0}; }
        static Response ok(long result) { return {How::answer, result, 0}; }
        static Response fail(int error) { return {How::answer, -1, error}; }
        static Response answered() { return {How::sent, 0, 0}; }
        static Response none() { return {How::gone, 0, 0}; }
    };
    struct Tag {
        SleepCall call;
        SleepTime duration;
    };

    void loop();
    bool take_listener();
    std::vector<pollfd> watched() const;
    bool round();
    void receive_all();
    void handle(const seccomp_notif &n);
    Response dispatch(const seccomp_notif &n, pid_t process);
    void answer(const seccomp_notif &n, const Response &r);
    bool still_waiting(std::uint64_t id) const;
    void let_go(const std::vector<NodeFiles::Gone> &gone);
    pid_t process_of(pid_t thread);
    void know(pid_t process);
    void know_descendants(pid_t process);
    bool claimed_elsewhere(pid_t pid) const;
    void garbled(const std::string &what);

    // The calls, each as the kernel makes it up to where the node's driver
    // (the session's Handler) takes it.
    Response opened(const seccomp_notif &n, pid_t process, int dirfd, std::uint64_t path, std::uint64_t flags,
                    std::uint64_t mode, bool strict);
    Response opened_with_how(const seccomp_notif &n, pid_t process);
    Response given(const seccomp_notif &n, int fd, bool close_on_exec);
    Response plain(const seccomp_notif &n, bool writing, int fd, std::uint64_t buffer, std::uint64_t count);
    Response vectored(const seccomp_notif &n, bool writing, int fd, std::uint64_t vector, std::uint64_t count,
                      std::uint64_t flags);
    Response transfer(const seccomp_notif &n, bool writing, const OpenFile &file, const Segments &parts);
    Response positioned(const seccomp_notif &n, bool writing, bool vector, int fd, std::uint64_t buffer,
                        std::uint64_t count, std::uint64_t position, std::uint64_t flags);
    Response sought(const seccomp_notif &n, int fd, std::uint64_t whence);
    Response requested(const seccomp_notif &n, int fd, std::uint64_t request, std::uint64_t argument);
    Response tunnelled(const seccomp_notif &n);
    Response tagged(const seccomp_notif &n);
    std::optional<SleepTime> program_timespec(const std::vector<std::uint8_t> &bytes) const;
    Response polled(const seccomp_notif &n, int operation, int fd, std::uint64_t event);
    Response stat_shown(const seccomp_notif &n, int fd, std::optional<std::uint64_t> path, std::uint64_t buffer,
                        int flags, std::optional<unsigned int> mask);
    Response closing(const seccomp_notif &n, pid_t process);
    Response slept(const seccomp_notif &n, std::optional<Tag> tag);
    Response driver_request(const seccomp_notif &n, const OpenFile &file, std::uint32_t request,
                            std::uint64_t argument, bool guest);

    Handler &handler_;
    Settings settings_;
    SeccompAbilities abilities_;
    Filter filter_;
    int program_socket_ = -1, our_socket_ = -1;  // the listener comes through these
    int listener_ = -1;
    bool listener_gone_ = false;  // no process of the program is left under the filter
    int wake_ = -1;               // an eventfd that ends the thread's poll
    std::size_t notification_size_ = 0, response_size_ = 0;
    std::vector<std::uint64_t> notification_, response_;  // room of the kernel's sizes
    NodeFiles files_;
    std::map<pid_t, Tag> tags_;          // each thread's next sleep, as its preload told it
    std::map<pid_t, pid_t> process_of_;  // thread to process, as far as seen
    std::set<pid_t> processes_;          // the run's processes, under known_mutex_
    mutable std::mutex known_mutex_;
    bool greeted_ = false;
    bool garbled_ = false;
    bool stopping_ = false;
    mutable std::mutex mutex_;
    std::thread thread_;
};

}  // namespace emu
