// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "node_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace emu {

namespace {

// pidfd_open's PIDFD_THREAD (Linux 6.9), which older headers lack: a pidfd
// of the thread itself, whose own descriptor table pidfd_getfd then reads.
constexpr unsigned int pidfd_thread = O_EXCL;

// How long a close may be under way before panel-emu looks whether its
// thread is out of it (a thread that goes on makes a told call sooner).
constexpr long close_look_nanoseconds = 20'000'000;

std::string link_of(pid_t thread, int fd)
{
    return "/proc/" + std::to_string(thread) + "/fd/" + std::to_string(fd);
}

// A descriptor of ours for the file that thread `thread`'s `fd` holds: the
// same file, which stays open while we hold it.
int lend(pid_t thread, pid_t process, int fd)
{
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, thread, pidfd_thread));
    if (pidfd < 0)
        pidfd = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
    if (pidfd < 0)
        return -1;
    const int lent = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    close(pidfd);
    return lent;
}

// The flags that the kernel adds to every open's (O_LARGEFILE, on a 64-bit
// kernel): F_GETFL of the program's descriptor shows them.
int flags_the_kernel_adds()
{
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int flags = null < 0 ? 0 : fcntl(null, F_GETFL);
    if (null >= 0)
        close(null);
    return flags > 0 ? flags & ~O_ACCMODE : 0;
}

}  // namespace

NodeFiles::NodeFiles() : opened_flags_(flags_the_kernel_adds())
{
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
}

NodeFiles::~NodeFiles()
{
    for (const Pending &p : pending_)
        if (p.reference >= 0)
            close(p.reference);
    for (const auto &[id, o] : opens_)
        close(o.master);
    for (const auto &[process, fd] : process_fds_)
        close(fd);
    if (timer_ >= 0)
        close(timer_);
}

std::optional<NodeFiles::Made> NodeFiles::make(const OpenFile &file, int flags, bool path_only)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return std::nullopt;
    // The flags that the program's F_GETFL shows come with the slave's
    // file; the access mode is the program's (3 included, which the kernel
    // then refuses reads and writes of itself).
    const int kept = O_APPEND | O_NONBLOCK | O_SYNC | O_DSYNC | O_NOATIME;
    const int slave = unlockpt(master) != 0
                          ? -1
                          : ioctl(master, TIOCGPTPEER,
                                  (flags & O_ACCMODE) | (flags & kept) | opened_flags_ | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    termios raw{};
    const char waiting = 0;
    // Raw, so that the byte waiting in it is there to be read at once (a
    // driver without poll: readable and writable) and is never echoed.
    const bool ready = slave >= 0 && tcgetattr(slave, &raw) == 0 && (cfmakeraw(&raw), true) &&
                       tcsetattr(slave, TCSANOW, &raw) == 0 && ::write(master, &waiting, 1) == 1 &&
                       fstat(slave, &st) == 0;
    if (!ready) {
        const int error = errno;
        if (slave >= 0)
            close(slave);
        close(master);
        errno = error;
        return std::nullopt;
    }
    const OpenId id = ++last_;
    opens_[id] = {file, master, st.st_dev, st.st_ino, path_only};
    return Made{id, slave};
}

void NodeFiles::forget(OpenId id)
{
    auto found = opens_.find(id);
    if (found == opens_.end())
        return;
    close(found->second.master);
    opens_.erase(found);
}

std::optional<NodeFiles::OpenId> NodeFiles::open_of(const char *link) const
{
    struct stat st {};
    if (stat(link, &st) != 0)
        return std::nullopt;
    return of_file(st.st_dev, st.st_ino);
}

std::optional<NodeFiles::OpenId> NodeFiles::find(pid_t thread, int fd) const
{
    if (opens_.empty() || fd < 0)
        return std::nullopt;
    return open_of(link_of(thread, fd).c_str());
}

std::optional<NodeFiles::OpenId> NodeFiles::of_file(dev_t device, ino_t inode) const
{
    for (const auto &[id, o] : opens_)
        if (o.device == device && o.inode == inode)
            return id;
    return std::nullopt;
}

std::map<int, NodeFiles::OpenId> NodeFiles::node_descriptors(pid_t thread) const
{
    std::map<int, OpenId> found;
    std::error_code gone;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(thread) + "/fd", gone))
        if (auto id = open_of(entry.path().c_str()))
            found[std::atoi(entry.path().filename().c_str())] = *id;
    return found;
}

void NodeFiles::closing(pid_t thread, pid_t process, long call, std::span<const int> fds)
{
    std::vector<std::pair<int, OpenId>> touched;
    for (int fd : fds)
        if (auto id = find(thread, fd))
            touched.emplace_back(fd, *id);
    if (!touched.empty())
        note(thread, process, call, touched, node_descriptors(thread));
}

void NodeFiles::closing_range(pid_t thread, pid_t process, long call, unsigned int first, unsigned int last)
{
    if (opens_.empty())
        return;
    const std::map<int, OpenId> all = node_descriptors(thread);
    std::vector<std::pair<int, OpenId>> touched;
    for (const auto &[fd, id] : all)
        if (static_cast<unsigned int>(fd) >= first && static_cast<unsigned int>(fd) <= last)
            touched.emplace_back(fd, id);
    if (!touched.empty())
        note(thread, process, call, touched, all);
}

void NodeFiles::note(pid_t thread, pid_t process, long call, const std::vector<std::pair<int, OpenId>> &touched,
                     const std::map<int, OpenId> &all)
{
    for (const auto &[fd, id] : touched) {
        const bool other_held = std::any_of(all.begin(), all.end(), [&, id = id](const auto &held) {
            return held.second == id && std::none_of(touched.begin(), touched.end(),
                                                     [&](const auto &t) { return t.first == held.first; });
        });
        pending_.push_back({thread, process, call, id, lend(thread, process, fd), other_held});
    }
    if (!process_fds_.count(process))
        if (const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, process, 0)); pidfd >= 0)
            process_fds_[process] = pidfd;
    arm_timer();
}

void NodeFiles::arm_timer()
{
    if (timer_ < 0)
        return;
    itimerspec armed{};
    timerfd_gettime(timer_, &armed);
    if (armed.it_value.tv_sec || armed.it_value.tv_nsec)
        return;
    itimerspec once{};
    once.it_value.tv_nsec = close_look_nanoseconds;
    timerfd_settime(timer_, 0, &once, nullptr);
}

bool NodeFiles::hung_up(const Open &o) const
{
    pollfd p{o.master, 0, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
}

void NodeFiles::finish_open(OpenId id, bool closed, std::vector<Gone> &gone)
{
    auto found = opens_.find(id);
    if (found == opens_.end())
        return;
    if (!found->second.path_only)
        gone.push_back({found->second.file.node, closed});
    close(found->second.master);
    opens_.erase(found);
    std::erase_if(pending_, [id](const Pending &p) { return p.open == id && p.reference < 0; });
}

// The close is over: our reference goes, and a hangup now means that the
// close let go of the open's last descriptor. At the end of the process,
// one that held another descriptor of the open let go of that one last.
void NodeFiles::finish(Pending &p, bool at_process_end, std::vector<Gone> &gone)
{
    if (p.reference >= 0)
        close(p.reference);
    p.reference = -1;
    auto found = opens_.find(p.open);
    if (found != opens_.end() && hung_up(found->second))
        finish_open(p.open, !(at_process_end && p.other_held), gone);
}

// Finishes the closes that `how` says are over (1: in a process that goes
// on, 2: at its process's end; 0: not over).
void NodeFiles::finish_if(std::vector<Gone> &gone, const std::function<int(const Pending &)> &how)
{
    std::vector<Pending> over;
    std::vector<bool> at_end;
    for (auto p = pending_.begin(); p != pending_.end();) {
        const int verdict = how(*p);
        if (!verdict) {
            ++p;
            continue;
        }
        over.push_back(*p);
        at_end.push_back(verdict == 2);
        p = pending_.erase(p);
    }
    for (std::size_t i = 0; i < over.size(); i++)
        finish(over[i], at_end[i], gone);
    drop_process_fds();
}

std::vector<NodeFiles::Gone> NodeFiles::thread_goes_on(pid_t thread)
{
    std::vector<Gone> gone;
    if (std::any_of(pending_.begin(), pending_.end(), [thread](const Pending &p) { return p.thread == thread; }))
        finish_if(gone, [thread](const Pending &p) { return p.thread == thread ? 1 : 0; });
    return gone;
}

// An open whose master hung up with no close of ours under way on it: the
// end of a process let go of it, or a close whose file the kernel would not
// lend us.
void NodeFiles::hangups(std::vector<Gone> &gone)
{
    std::vector<pollfd> fds;
    std::vector<OpenId> ids;
    for (const auto &[id, o] : opens_) {
        fds.push_back({o.master, 0, 0});
        ids.push_back(id);
    }
    if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0)
        return;
    for (std::size_t i = 0; i < fds.size(); i++) {
        if (!(fds[i].revents & (POLLHUP | POLLERR)))
            continue;
        const OpenId id = ids[i];
        const bool unlent_close = std::any_of(pending_.begin(), pending_.end(),
                                              [id](const Pending &p) { return p.open == id && p.reference < 0; });
        finish_open(id, unlent_close, gone);
    }
}

bool NodeFiles::process_ended(pid_t process) const
{
    auto found = process_fds_.find(process);
    if (found == process_fds_.end())
        return false;
    pollfd p{found->second, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Whether the thread is out of the close: gone, or waiting in another call
// (or in none) than the close's, as /proc/TID/syscall shows it. A thread
// that may run ("running": on a CPU, or waiting for one) may not have made
// its close yet, however long ago it was let go on with it: it is looked
// at again.
bool NodeFiles::out_of_its_close(const Pending &p) const
{
    std::ifstream in("/proc/" + std::to_string(p.thread) + "/syscall");
    std::string first;
    if (!(in >> first))
        return true;
    return first != "running" && first != std::to_string(p.call);
}

std::vector<NodeFiles::Gone> NodeFiles::settle()
{
    std::vector<Gone> gone;
    hangups(gone);
    std::vector<pid_t> ended;
    for (const auto &[process, fd] : process_fds_)
        if (process_ended(process))
            ended.push_back(process);
    if (!ended.empty())
        finish_if(gone, [&](const Pending &p) {
            return std::find(ended.begin(), ended.end(), p.process) != ended.end() ? 2 : 0;
        });
    std::uint64_t expired = 0;
    if (timer_ >= 0 && read(timer_, &expired, sizeof expired) == sizeof expired) {
        finish_if(gone, [this](const Pending &p) {
            return out_of_its_close(p) ? (process_ended(p.process) ? 2 : 1) : 0;
        });
        if (!pending_.empty())
            arm_timer();
    }
    return gone;
}

void NodeFiles::drop_process_fds()
{
    for (auto entry = process_fds_.begin(); entry != process_fds_.end();) {
        const pid_t process = entry->first;
        if (std::any_of(pending_.begin(), pending_.end(),
                        [process](const Pending &p) { return p.process == process; })) {
            ++entry;
            continue;
        }
        close(entry->second);
        entry = process_fds_.erase(entry);
    }
}

void NodeFiles::watched(std::vector<pollfd> &fds) const
{
    for (const auto &[id, o] : opens_)
        fds.push_back({o.master, 0, 0});
    for (const auto &[process, fd] : process_fds_)
        fds.push_back({fd, POLLIN, 0});
    if (timer_ >= 0 && !pending_.empty())
        fds.push_back({timer_, POLLIN, 0});
}

}  // namespace emu
