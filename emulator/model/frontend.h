// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// panel-emu's side of the program's front end (emulator/preload): the door
// that each process of the program reaches it through, the channels, and
// the opens, each a socketpair whose end in the program is the program's
// descriptor. A thread of its own serves them, one request at a time, and
// hands each call on to its Handler; wire.h describes what they say.
#pragma once

#include "nodes.h"
#include "wire.h"

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace emu {

class FrontEnd {
public:
    // What the front end hands on, one call at a time: from its thread, or
    // from the thread that calls settle().
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual Reply open(Node node, std::uint32_t flags) = 0;
        virtual Answer call(const NodeCall &call) = 0;
        // The open's last descriptor is gone: through the program's close()
        // (`closed`), or with the end of a process.
        virtual void let_go(Node node, bool closed) = 0;
        virtual void slept(SleepCall call, std::uint64_t duration, int clock) = 0;
        // A process sent what the wire does not say: the run cannot go on.
        virtual void garbled(const std::string &what) = 0;
    };

    struct Settings {
        double speed = 1;     // the program's sleeps pass this many times sooner
        bool random = false;  // "/dev/urandom" is emulated too
    };

    FrontEnd(Handler &handler, Settings settings);
    ~FrontEnd();
    FrontEnd(const FrontEnd &) = delete;
    FrontEnd &operator=(const FrontEnd &) = delete;

    // The door's end for the program, to be inherited at `door_number()`.
    int program_door() const { return program_door_; }
    // The inode of the program's end of the door, which every process of
    // the program holds, whatever its session or process group.
    ino_t program_door_inode() const { return program_door_inode_; }
    // Whether a process may still hold the program's end of the door: once
    // none does, ours hangs up.
    bool program_door_held() const;
    static int door_number();
    // Once the program has been started: our copy of its door goes, and
    // the thread starts serving.
    void serve();
    // Handles everything that has come and waits, on the caller's thread:
    // what a program that has ended sent before it ended comes first.
    void settle();
    // Whether any process said hello: the program had its front end.
    bool greeted() const;

private:
    struct Channel {
        int fd = -1;
        bool greeted = false;
        std::vector<std::uint32_t> closing;  // the opens it is closing a descriptor of
    };
    struct Open {
        OpenFile file;
        int peer = -1;      // our end of the program's descriptor
        ino_t inode = 0;    // of the program's end
        int closing = 0;    // closes under way, told by CLOSING
        bool gone = false;  // the program's end has no descriptor left
    };

    void loop();
    // Handles what is ready among `fds` (as poll returned them); false
    // when nothing was.
    bool handle_ready(std::vector<struct pollfd> &fds);
    std::vector<struct pollfd> watched() const;
    void take_channel();
    void serve_channel(Channel &channel);
    void channel_gone(Channel &channel);
    void check_open(std::uint32_t id);
    void finish_open(std::uint32_t id, bool closed);
    void reply(Channel &channel, const struct wire_reply &header, const std::vector<std::uint8_t> &bytes,
               int fd = -1);
    void hello(Channel &channel, const struct wire_request &request);
    void open(Channel &channel, const struct wire_request &request);
    void request(Channel &channel, const struct wire_request &request, std::span<const std::uint8_t> bytes);
    void garbled(const std::string &what);

    Handler &handler_;
    Settings settings_;
    int door_ = -1, program_door_ = -1;
    ino_t program_door_inode_ = 0;
    int wake_ = -1;  // an eventfd that ends the thread's poll
    std::vector<Channel> channels_;
    std::map<std::uint32_t, Open> opens_;
    std::uint32_t last_open_ = 0;
    bool greeted_ = false;
    bool stopping_ = false;
    bool garbled_ = false;
    bool door_closed_ = false;
    mutable std::mutex mutex_;
    std::thread thread_;
};

}  // namespace emu
