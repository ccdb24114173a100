// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The files of the emulated nodes that the program holds. Each open is a
// pseudo-terminal of its own: its slave, in raw mode with one byte waiting
// (so that poll says what a driver without a poll method says), is the
// program's descriptor, given to it by the kernel and then dup'ed, shared,
// passed and closed by the kernel alone; panel-emu keeps the master, whose
// hangup tells it that the open's last descriptor is gone. A descriptor is
// one of an open when the file it names is that slave.
//
// Whether the last descriptor went with a close of the program's (the
// trace's `close`) or with the end of a process (`release`): a close that
// touches an open's descriptor takes a reference of panel-emu's own to the
// file before the kernel closes it, so that no hangup can come while the
// close is under way, and notes whether the process holds another
// descriptor of the open. The close is over at the thread's next told call,
// at its process's end, or when the thread is seen to be out of it; the
// reference is let go then, and a hangup at once means that the close was
// the last.
#pragma once

#include "nodes.h"

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace emu {

class NodeFiles {
public:
    using OpenId = std::uint64_t;

    NodeFiles();
    ~NodeFiles();
    NodeFiles(const NodeFiles &) = delete;
    NodeFiles &operator=(const NodeFiles &) = delete;

    // A new pseudo-terminal for an open of `file` with this machine's open
    // `flags`: the open, and its slave, a descriptor of ours that the
    // caller gives the program and then closes. None, with errno set, when
    // no pseudo-terminal can be had.
    //
    // `path_only`: a stand-in for an O_PATH descriptor of the node, which
    // the kernel cannot give a program (SECCOMP_IOCTL_NOTIF_ADDFD takes no
    // O_PATH file): a slave for neither reads nor writes, whose calls are
    // refused (EBADF) and which the record never shows.
    struct Made {
        OpenId id;
        int slave;
    };
    std::optional<Made> make(const OpenFile &file, int flags, bool path_only = false);
    // An open that never reached the program.
    void forget(OpenId id);

    // The open that descriptor `fd` of thread `thread` is of, if it is one.
    std::optional<OpenId> find(pid_t thread, int fd) const;
    // The open whose slave is the file of (device, inode), if any.
    std::optional<OpenId> of_file(dev_t device, ino_t inode) const;
    const OpenFile &file(OpenId id) const { return opens_.at(id).file; }
    bool path_only(OpenId id) const { return opens_.at(id).path_only; }
    bool any() const { return !opens_.empty(); }

    // Thread `thread` of process `process` is about to close `fds` (a close,
    // a dup2 or dup3 over one, a close_range): each of them that is of an
    // open gets a reference of ours until the close is over.
    void closing(pid_t thread, pid_t process, long call, std::span<const int> fds);
    // ... or those of its descriptors from `first` to `last` (close_range).
    void closing_range(pid_t thread, pid_t process, long call, unsigned int first, unsigned int last);
    bool closing_under_way() const { return !pending_.empty(); }

    // An open whose last descriptor has gone: by a close of the program's
    // (`closed`), or by the end of a process.
    struct Gone {
        Node node;
        bool closed;
    };
    // The thread makes another told call: its closes are over.
    std::vector<Gone> thread_goes_on(pid_t thread);
    // What the descriptors to watch (watched()) said, looked at again:
    // hangups first (the kernel lets a dying process's files go before its
    // end is told), then the ends of processes with closes under way, then
    // the closes whose thread is out of its close.
    std::vector<Gone> settle();
    // The descriptors to poll for settle(): the masters, the pidfds of the
    // processes with closes under way, the timer.
    void watched(std::vector<pollfd> &fds) const;

private:
    struct Open {
        OpenFile file;
        int master = -1;
        dev_t device = 0;
        ino_t inode = 0;
        bool path_only = false;
    };
    struct Pending {
        pid_t thread, process;
        long call;  // the close's system call
        OpenId open;
        int reference;    // ours, or -1 when the kernel lent none
        bool other_held;  // the process held another descriptor of the open
    };

    std::optional<OpenId> open_of(const char *link) const;
    // The thread's descriptors that are of an open, by number.
    std::map<int, OpenId> node_descriptors(pid_t thread) const;
    void note(pid_t thread, pid_t process, long call, const std::vector<std::pair<int, OpenId>> &touched,
              const std::map<int, OpenId> &all);
    bool hung_up(const Open &o) const;
    void finish(Pending &p, bool at_process_end, std::vector<Gone> &gone);
    void finish_open(OpenId id, bool closed, std::vector<Gone> &gone);
    void finish_if(std::vector<Gone> &gone, const std::function<int(const Pending &)> &how);
    void hangups(std::vector<Gone> &gone);
    bool process_ended(pid_t process) const;
    bool out_of_its_close(const Pending &p) const;
    void arm_timer();
    void drop_process_fds();

    std::map<OpenId, Open> opens_;
    OpenId last_ = 0;
    std::vector<Pending> pending_;
    std::map<pid_t, int> process_fds_;  // a pidfd for each process with closes under way
    int timer_ = -1;                    // fires while closes are under way
    int opened_flags_ = 0;              // what the kernel adds to an open's flags (O_LARGEFILE)
};

}  // namespace emu
