// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "supervisor.h"

#include "node_paths.h"
#include "program_memory.h"
#include "tunnel.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace emu {

namespace {

// What the kernel takes of one read or write at most (MAX_RW_COUNT).
std::uint64_t most_moved()
{
    static const std::uint64_t most = INT_MAX & ~(static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) - 1);
    return most;
}

constexpr std::uint64_t most_segments = 1024;  // UIO_MAXIOV
constexpr std::size_t longest_path = 4096;     // PATH_MAX, its NUL included

// The descriptor limit that panel-emu had at its start, which the program
// gets back: panel-emu itself takes all that the hard limit allows, since it
// holds a descriptor for each open of the program's.
rlimit program_descriptor_limit()
{
    static const rlimit limit = [] {
        rlimit own{};
        getrlimit(RLIMIT_NOFILE, &own);
        rlimit raised = own;
        raised.rlim_cur = own.rlim_max;
        setrlimit(RLIMIT_NOFILE, &raised);
        return own;
    }();
    return limit;
}

// The supervisors of this process, each of its own run: a process of one
// run is never taken for another's.
std::mutex supervisors_mutex;
std::set<const Supervisor *> supervisors;

std::string said(int error) { return std::strerror(error); }

// A field of /proc/PID/status ("Tgid:", "Seccomp:"), or -1.
long status_field(pid_t pid, const std::string &name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name, 0) == 0)
            return std::strtol(line.c_str() + name.size(), nullptr, 10);
    return -1;
}

// The children of a process, in all its threads.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> found;
    std::error_code gone;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;)
            found.push_back(child);
    }
    return found;
}

// The requests that the kernel answers for any file before a driver sees
// them (do_vfs_ioctl): a descriptor's close-on-exec, its non-blocking
// flag, and those of a file system, which the kernel answers alike for
// every character device. FIOASYNC is the driver's to refuse: it has no
// fasync.
bool kernel_request(std::uint32_t request)
{
    static const std::uint32_t requests[] = {FIOCLEX,       FIONCLEX, FIONBIO, FIOQSIZE,     FIFREEZE,     FITHAW,
                                             FS_IOC_FIEMAP, FIGETBSZ, FICLONE, FICLONERANGE, FIDEDUPERANGE};
    return std::find(std::begin(requests), std::end(requests), request) != std::end(requests);
}

// Whether the kernel's clock_nanosleep takes `clock`: asked of it, with an
// instant that has passed.
bool clock_sleeps(int clock)
{
    const timespec passed{0, 0};
    return syscall(SYS_clock_nanosleep, clock, TIMER_ABSTIME, &passed, nullptr) == 0;
}

const SleepCall tunnel_sleeps[TUNNEL_SLEEPS] = {SleepCall::sleep, SleepCall::usleep, SleepCall::nanosleep,
                                                SleepCall::clock_nanosleep, SleepCall::clock_nanosleep_until};

// What the kernel says of an open of a character device with `flags`,
// asked of it with /dev/null: the descriptor, or -1 with errno set. An
// access time kept is the owner's to ask for, which /dev/null's is not.
int probe_open(int flags, std::uint64_t mode, bool strict)
{
    const int asked = (flags & ~O_NOATIME) | O_CLOEXEC | O_NOCTTY;
    if (!strict)
        return openat(AT_FDCWD, "/dev/null", asked, static_cast<mode_t>(mode));
    struct {
        std::uint64_t flags, mode, resolve;
    } how{static_cast<std::uint32_t>(asked), mode, 0};
    return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, "/dev/null", &how, sizeof how));
}

// Whether the thread's process can take another descriptor below its limit.
bool room_for_a_descriptor(pid_t thread)
{
    rlimit limit{};
    if (prlimit(thread, RLIMIT_NOFILE, nullptr, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    rlim_t below = 0;
    std::error_code gone;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(thread) + "/fd", gone))
        below += std::strtoul(entry.path().filename().c_str(), nullptr, 10) < limit.rlim_cur;
    return gone || below < limit.rlim_cur;
}

bool host_big_endian() { return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__; }

}  // namespace

Supervisor::Supervisor(Handler &handler, Settings settings)
    : handler_(handler), settings_(std::move(settings)), filter_(false)
{
    std::string why;
    const std::optional<SeccompAbilities> abilities = seccomp_abilities(why);
    if (!abilities)
        throw std::runtime_error("panel-emu cannot run a program on the emulated panel here: " + why);
    abilities_ = *abilities;
    filter_ = Filter(abilities_.killable_wait);
    program_descriptor_limit();
    // A daemon of the program (a child that left its parent, even its
    // session) comes to us when its parent ends, so that it ends with the
    // run.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    seccomp_notif_sizes sizes{};
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        throw std::runtime_error("seccomp: " + said(errno));
    notification_size_ = std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif));
    response_size_ = std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp));
    notification_.resize((notification_size_ + 7) / 8);
    response_.resize((response_size_ + 7) / 8);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair: " + said(errno));
    our_socket_ = ends[0];
    // Above the standard streams, which the program's process puts its own
    // on before it installs the filter.
    program_socket_ = fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
    close(ends[1]);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (program_socket_ < 0 || wake_ < 0)
        throw std::runtime_error("panel-emu's supervisor: " + said(errno));
    std::lock_guard lock(supervisors_mutex);
    supervisors.insert(this);
}

Supervisor::~Supervisor()
{
    {
        std::lock_guard lock(supervisors_mutex);
        supervisors.erase(this);
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        ssize_t told = ::write(wake_, &one, sizeof one);
        (void)told;
        thread_.join();
    }
    for (int fd : {listener_, our_socket_, program_socket_, wake_})
        if (fd >= 0)
            close(fd);
}

std::function<bool()> Supervisor::program_side() const
{
    const rlimit limit = program_descriptor_limit();
    return [this, limit] {
        setrlimit(RLIMIT_NOFILE, &limit);
        return filter_.install_and_send(program_socket_);
    };
}

void Supervisor::serve()
{
    thread_ = std::thread([this] { loop(); });
}

void Supervisor::started(pid_t pid)
{
    // Our copy of the program's end goes: its end, should the program's
    // process end without sending the listener.
    if (program_socket_ >= 0) {
        close(program_socket_);
        program_socket_ = -1;
    }
    if (pid > 0)
        know(pid);
}

bool Supervisor::greeted() const
{
    std::lock_guard lock(mutex_);
    return greeted_;
}

// The program's process sends its listener just before its exec.
bool Supervisor::take_listener()
{
    pollfd fds[2] = {{our_socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0)
        if (errno != EINTR)
            return false;
    std::lock_guard lock(mutex_);
    if (stopping_ || !(fds[0].revents & (POLLIN | POLLHUP)))
        return false;
    int value = 0;
    listener_ = receive_listener(our_socket_, value);
    close(our_socket_);
    our_socket_ = -1;
    if (listener_ < 0 && value > 0)
        garbled("its process could not install panel-emu's seccomp filter: " + said(value));
    if (listener_ >= 0 && settings_.listener_taken)
        settings_.listener_taken(listener_);
    return listener_ >= 0;
}

void Supervisor::loop()
{
    if (!take_listener())
        return;
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            fds = watched();
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            std::lock_guard lock(mutex_);
            garbled("panel-emu's supervisor could not wait for the program's calls: poll: " + said(errno));
            return;
        }
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        round();
    }
}

void Supervisor::settle()
{
    std::lock_guard lock(mutex_);
    // A bound, so that a child that goes on calling cannot hold us here.
    for (int pass = 0; pass < 1000 && round(); pass++) {
    }
}

// The wake, the listener, then the node files' descriptors.
std::vector<pollfd> Supervisor::watched() const
{
    std::vector<pollfd> fds = {{wake_, POLLIN, 0}, {listener_gone_ ? -1 : listener_, POLLIN, 0}};
    files_.watched(fds);
    return fds;
}

// One look at everything, under the lock: the node files first (their
// hangups come before the ends of the processes that let go of them), then
// the calls that wait. False when nothing was ready.
bool Supervisor::round()
{
    std::vector<pollfd> fds = watched();
    if (poll(fds.data(), fds.size(), 0) <= 0)
        return false;
    if (fds[0].revents) {
        std::uint64_t drained;
        ssize_t got = ::read(wake_, &drained, sizeof drained);
        (void)got;
    }
    const bool files_ready =
        std::any_of(fds.begin() + 2, fds.end(), [](const pollfd &p) { return p.revents != 0; });
    if (files_ready)
        let_go(files_.settle());
    const short listener = fds[1].revents;
    if (listener & POLLIN)
        receive_all();
    else if (listener & (POLLHUP | POLLERR | POLLNVAL))
        listener_gone_ = true;  // no process is left under the filter
    return files_ready || listener != 0;
}

void Supervisor::receive_all()
{
    for (int taken = 0; taken < 256; taken++) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN))
            return;
        std::memset(notification_.data(), 0, notification_size_);
        auto *n = reinterpret_cast<seccomp_notif *>(notification_.data());
        if (ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, n) != 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;  // the caller was ended meanwhile
            return;
        }
        handle(*n);
    }
}

void Supervisor::handle(const seccomp_notif &n)
{
    const pid_t thread = static_cast<pid_t>(n.pid);
    if (thread <= 0) {  // of another pid namespace: nothing of ours
        answer(n, Response::by_kernel());
        return;
    }
    const pid_t process = process_of(thread);
    know(process);
    let_go(files_.thread_goes_on(thread));
    std::optional<Tag> tag;
    if (auto found = tags_.find(thread); found != tags_.end()) {
        tag = found->second;
        tags_.erase(found);
    }
    const bool sleep = n.data.nr == SYS_nanosleep || n.data.nr == SYS_clock_nanosleep;
    answer(n, sleep ? slept(n, tag) : dispatch(n, process));
}

Supervisor::Response Supervisor::dispatch(const seccomp_notif &n, pid_t process)
{
    const auto &a = n.data.args;
    const int fd = static_cast<int>(a[0]);
    switch (n.data.nr) {
#ifdef SYS_open
    case SYS_open:
        return opened(n, process, AT_FDCWD, a[0], a[1], a[2], false);
    case SYS_creat:
        return opened(n, process, AT_FDCWD, a[0], O_CREAT | O_WRONLY | O_TRUNC, a[1], false);
    case SYS_dup2:
#endif
    case SYS_close:
    case SYS_close_range:
    case SYS_dup3:
        return closing(n, process);
    case SYS_openat:
        return opened(n, process, static_cast<int>(a[0]), a[1], a[2], a[3], false);
    case SYS_openat2:
        return opened_with_how(n, process);
    case SYS_write:
    case SYS_read:
        return plain(n, n.data.nr == SYS_write, fd, a[1], a[2]);
    case SYS_writev:
    case SYS_readv:
        return vectored(n, n.data.nr == SYS_writev, fd, a[1], a[2], 0);
    case SYS_pwritev2:
    case SYS_preadv2:
        // At the current position, a plain writev or readv; at another, a
        // pwritev or preadv.
        if (static_cast<std::int64_t>(a[3]) != -1)
            return positioned(n, n.data.nr == SYS_pwritev2, true, fd, a[1], a[2], a[3], a[5]);
        return vectored(n, n.data.nr == SYS_pwritev2, fd, a[1], a[2], a[5]);
    case SYS_pwritev:
    case SYS_preadv:
        return positioned(n, n.data.nr == SYS_pwritev, true, fd, a[1], a[2], a[3], 0);
    case SYS_pread64:
        return positioned(n, false, false, fd, a[1], a[2], a[3], 0);
    case SYS_lseek:
        return sought(n, fd, a[2]);
    case SYS_ioctl:
        return requested(n, fd, a[1], a[2]);
    case SYS_pwrite64:
        return tunnelled(n);
#ifdef SYS_fstat
    case SYS_fstat:
        return stat_shown(n, fd, std::nullopt, a[1], 0, std::nullopt);
#endif
    case SYS_newfstatat:
        return stat_shown(n, fd, a[1], a[2], static_cast<int>(a[3]), std::nullopt);
    case SYS_statx:
        return stat_shown(n, fd, a[1], a[4], static_cast<int>(a[2]), static_cast<unsigned int>(a[3]));
    case SYS_epoll_ctl:
        return polled(n, static_cast<int>(a[1]), static_cast<int>(a[2]), a[3]);
    default:
        return Response::by_kernel();
    }
}

void Supervisor::answer(const seccomp_notif &n, const Response &r)
{
    if (r.how == Response::How::sent || r.how == Response::How::gone)
        return;
    std::memset(response_.data(), 0, response_size_);
    auto *resp = reinterpret_cast<seccomp_notif_resp *>(response_.data());
    resp->id = n.id;
    if (r.how == Response::How::kernel)
        resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    else if (r.result < 0)
        resp->error = -r.error;
    else
        resp->val = r.result;
    // A caller ended meanwhile takes no answer (ENOENT).
    ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, resp);
}

// Whether the caller still waits: what was read of its memory is its, and
// not a reused thread's.
bool Supervisor::still_waiting(std::uint64_t id) const
{
    return ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
}

void Supervisor::let_go(const std::vector<NodeFiles::Gone> &gone)
{
    for (const NodeFiles::Gone &g : gone)
        handler_.let_go(g.node, g.closed);
}

pid_t Supervisor::process_of(pid_t thread)
{
    if (auto found = process_of_.find(thread); found != process_of_.end())
        return found->second;
    if (process_of_.size() > 4096)
        process_of_.clear();  // threads that have ended, mostly
    const long tgid = status_field(thread, "Tgid:");
    const pid_t process = tgid > 0 ? static_cast<pid_t>(tgid) : thread;
    process_of_[thread] = process;
    return process;
}

void Supervisor::know(pid_t process)
{
    std::lock_guard lock(known_mutex_);
    if (processes_.insert(process).second && processes_.size() > 4096)
        std::erase_if(processes_, [](pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; });
}

void Supervisor::know_descendants(pid_t process)
{
    std::vector<pid_t> to_look = {process};
    for (std::size_t i = 0; i < to_look.size() && i < 4096; i++)
        for (pid_t child : children_of(to_look[i])) {
            know(child);
            to_look.push_back(child);
        }
}

bool Supervisor::claimed_elsewhere(pid_t pid) const
{
    std::lock_guard lock(supervisors_mutex);
    for (const Supervisor *other : supervisors) {
        if (other == this)
            continue;
        std::lock_guard known(other->known_mutex_);
        if (other->processes_.count(pid))
            return true;
    }
    return false;
}

bool Supervisor::of_the_run(pid_t pid)
{
    bool ours;
    {
        std::lock_guard lock(known_mutex_);
        ours = processes_.count(pid) > 0;
    }
    // One that never made a told call: under a filter, and no other run's.
    if (!ours && status_field(pid, "Seccomp:") == SECCOMP_MODE_FILTER && !claimed_elsewhere(pid)) {
        know(pid);
        ours = true;
    }
    if (ours)
        know_descendants(pid);
    return ours;
}

void Supervisor::garbled(const std::string &what)
{
    if (garbled_)
        return;
    garbled_ = true;
    handler_.garbled(what);
}

// ---- Opens ----

Supervisor::Response Supervisor::opened_with_how(const seccomp_notif &n, pid_t process)
{
    const auto &a = n.data.args;
    struct How {
        std::uint64_t flags, mode, resolve;
    };
    // A longer record (of a newer kernel's) or one that asks how the path
    // is walked is the kernel's to answer.
    const std::optional<How> how = ProgramMemory(static_cast<pid_t>(n.pid)).read_record<How>(a[2]);
    if (a[3] != sizeof(How) || !how || how->resolve != 0 || how->flags >> 32)
        return Response::by_kernel();
    return opened(n, process, static_cast<int>(a[0]), a[1], how->flags, how->mode, true);
}

Supervisor::Response Supervisor::opened(const seccomp_notif &n, pid_t process, int dirfd, std::uint64_t path,
                                        std::uint64_t flags_asked, std::uint64_t mode, bool strict)
{
    const pid_t thread = static_cast<pid_t>(n.pid);
    const std::optional<std::string> text = ProgramMemory(thread).read_string(path, longest_path);
    if (!text)
        return Response::by_kernel();
    const int flags = static_cast<int>(flags_asked);
    PathWalk walk;
    walk.thread = thread;
    walk.process = process;
    walk.dirfd = dirfd;
    walk.follow_last = !(flags & O_NOFOLLOW);
    walk.random = settings_.random;
    walk.node_of_file = [this](dev_t device, ino_t inode) -> std::optional<Node> {
        const std::optional<NodeFiles::OpenId> id = files_.of_file(device, inode);
        return id ? std::optional<Node>(files_.file(*id).node) : std::nullopt;
    };
    const std::optional<NamedNode> named = node_at(*text, walk);
    if (!named)
        return Response::by_kernel();
    if (!named->node)
        return Response::fail(named->error);
    // What an open with these flags does to a character device is asked of
    // the kernel. An O_PATH open reaches no driver, and is recorded by none.
    const int probe = probe_open(flags, mode, strict);
    if (probe < 0)
        return Response::fail(errno);
    close(probe);
    const bool path_only = flags & O_PATH;
    if (!room_for_a_descriptor(thread))
        return Response::fail(EMFILE);
    const OpenFile file{*named->node, file_flags(flags)};
    const std::optional<NodeFiles::Made> made = files_.make(file, flags, path_only);
    if (!made)
        return Response::fail(ENFILE);  // panel-emu has no pseudo-terminal left
    if (!still_waiting(n.id)) {
        close(made->slave);
        files_.forget(made->id);
        return Response::none();
    }
    if (path_only) {
        const Response r = given(n, made->slave, flags & O_CLOEXEC);
        close(made->slave);
        return r;
    }
    const Reply reply = handler_.open(file.node, file.flags);
    if (reply.result < 0) {
        close(made->slave);
        files_.forget(made->id);
        return Response::of(reply);
    }
    const Response r = given(n, made->slave, flags & O_CLOEXEC);
    close(made->slave);
    if (r.how == Response::How::gone || (r.how == Response::How::answer && r.result < 0)) {
        // The driver was opened, and its file let go at once.
        files_.forget(made->id);
        handler_.let_go(file.node, false);
    }
    return r;
}

// Puts `fd` into the caller's descriptors as the answer to its call.
Supervisor::Response Supervisor::given(const seccomp_notif &n, int fd, bool close_on_exec)
{
    seccomp_notif_addfd add{};
    add.id = n.id;
    add.srcfd = static_cast<std::uint32_t>(fd);
    add.newfd_flags = close_on_exec ? O_CLOEXEC : 0;
    add.flags = abilities_.addfd_sends ? SECCOMP_ADDFD_FLAG_SEND : 0;
    const int given = ioctl(listener_, SECCOMP_IOCTL_NOTIF_ADDFD, &add);
    if (given < 0)
        return errno == ENOENT ? Response::none() : Response::fail(errno);
    return abilities_.addfd_sends ? Response::answered() : Response::ok(given);
}

// ---- Writes and reads ----

// The panel's driver, and the random source's, take a call's bytes as a
// write_iter or read_iter driver does, which a CUSE device is too: a
// vectored call's segments come to it as one write or read of them all,
// and a positioned one as a plain one (neither cares where it is).

namespace {

// The first `most` bytes of the segments as far as they can be read: a
// driver's copy of them stops at the first byte that cannot be.
std::vector<std::uint8_t> gathered(const ProgramMemory &memory, const Segments &parts, std::size_t most)
{
    std::vector<std::uint8_t> bytes;
    for (const auto &[address, length] : parts) {
        const std::size_t at = bytes.size();
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, most - at));
        bytes.resize(at + wanted);
        const std::size_t got = memory.read_some(address, std::span(bytes).subspan(at));
        bytes.resize(at + got);
        if (got < wanted || bytes.size() == most)
            break;
    }
    return bytes;
}

// How many of the first `most` bytes of the segments a read can give: as
// far as they can be written, found by writing back what they hold, so
// that nothing of the program's changes.
std::size_t room(const ProgramMemory &memory, const Segments &parts, std::size_t most)
{
    std::size_t found = 0;
    for (const auto &[address, length] : parts) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, most - found));
        std::vector<std::uint8_t> held(wanted);
        held.resize(memory.read_some(address, held));
        const std::size_t put = memory.write_some(address, held);
        found += put;
        // An empty segment is passed over; one that cannot be written to
        // its end ends the room.
        if (put < wanted || found == most)
            break;
    }
    return found;
}

// What a read gave, put into its segments in order.
void scatter(const ProgramMemory &memory, const Segments &parts, std::span<const std::uint8_t> bytes)
{
    for (const auto &[address, length] : parts) {
        if (bytes.empty())
            return;
        const std::span<const std::uint8_t> part =
            bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes.size())));
        memory.write_some(address, part);
        bytes = bytes.subspan(part.size());
    }
}

}  // namespace

// The one call of the node's driver that a write, read, writev, readv or
// a positioned one comes to, once the kernel's checks have let it through:
// of a write the bytes that can be read, up to the most the driver takes;
// of a read what the destination takes, given back over its segments.
Supervisor::Response Supervisor::transfer(const seccomp_notif &n, bool writing, const OpenFile &file,
                                          const Segments &parts)
{
    std::uint64_t total = 0;
    for (const auto &part : parts)
        total += part.second;
    const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(total, most_bytes));
    const ProgramMemory memory(static_cast<pid_t>(n.pid));
    NodeCall c;
    c.call = writing ? Call::write : Call::read;
    c.file = file;
    c.a = most;
    std::vector<std::uint8_t> bytes;
    if (writing) {
        bytes = gathered(memory, parts, most);
        c.bytes = bytes;
        c.unreadable = bytes.empty() && most > 0;
    } else if (file.readable() && most > 0) {
        const std::size_t size = room(memory, parts, most);
        c.unwritable = size == 0;
        c.a = size ? size : most;
    }
    if (!still_waiting(n.id))
        return Response::none();
    const Answer given = handler_.call(c);
    if (!writing)
        scatter(memory, parts, given.bytes);
    return Response::of(given.reply);
}

// A write or read as the kernel hands it to the node's driver (vfs_write,
// vfs_read): the access mode first, then the range, then the count; a call
// of nothing never reaches a write_iter or read_iter driver.
Supervisor::Response Supervisor::plain(const seccomp_notif &n, bool writing, int fd, std::uint64_t buffer,
                                       std::uint64_t count)
{
    const std::optional<NodeFiles::OpenId> id = files_.find(static_cast<pid_t>(n.pid), fd);
    if (!id)
        return Response::by_kernel();
    if (files_.path_only(*id))
        return Response::fail(EBADF);
    const OpenFile file = files_.file(*id);
    if (writing ? file.writable() : file.readable()) {
        if (!in_user_space(buffer, count))
            return Response::fail(EFAULT);
        if (count > static_cast<std::uint64_t>(SSIZE_MAX))
            return Response::fail(EINVAL);
        if (count == 0)
            return Response::ok(0);
    }
    return transfer(n, writing, file, {{buffer, count}});
}

// A writev or readv as the kernel makes it: the access mode, then the
// segments checked (their number, the array, each length, each range; the
// sum kept to the most one call moves), then the flags of a pwritev2 or
// preadv2, then one call of the driver with all the segments.
Supervisor::Response Supervisor::vectored(const seccomp_notif &n, bool writing, int fd, std::uint64_t vector,
                                          std::uint64_t count, std::uint64_t flags)
{
    const std::optional<NodeFiles::OpenId> id = files_.find(static_cast<pid_t>(n.pid), fd);
    if (!id)
        return Response::by_kernel();
    if (files_.path_only(*id))
        return Response::fail(EBADF);
    const OpenFile file = files_.file(*id);
    const ProgramMemory memory(static_cast<pid_t>(n.pid));
    const bool refused = writing ? !file.writable() : !file.readable();
    const std::size_t segments_read = static_cast<std::size_t>(std::min(count, most_segments));
    std::vector<iovec> asked(segments_read);
    const bool array_read =
        memory.read_some(vector, {reinterpret_cast<std::uint8_t *>(asked.data()), asked.size() * sizeof(iovec)}) ==
        asked.size() * sizeof(iovec);
    if (refused) {
        // Refused before the kernel reads the segments: recorded with the
        // bytes they ask for, as far as they can be read.
        std::uint64_t total = 0;
        for (const iovec &v : array_read ? asked : std::vector<iovec>())
            total += std::min<std::uint64_t>(v.iov_len, most_bytes);
        NodeCall c;
        c.call = writing ? Call::writev : Call::readv;
        c.file = file;
        c.a = std::min<std::uint64_t>(total, most_bytes);
        if (!still_waiting(n.id))
            return Response::none();
        return Response::of(handler_.call(c).reply);
    }
    if (count > most_segments)
        return Response::fail(EINVAL);
    if (count == 0)
        return Response::ok(0);
    if (!array_read)
        return Response::fail(EFAULT);
    if (std::any_of(asked.begin(), asked.end(),
                    [](const iovec &v) { return static_cast<ssize_t>(v.iov_len) < 0; }))
        return Response::fail(EINVAL);
    Segments parts;
    std::uint64_t total = 0;
    for (const iovec &v : asked) {
        const auto base = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(v.iov_base));
        if (!in_user_space(base, v.iov_len))
            return Response::fail(EFAULT);
        const std::uint64_t length = std::min<std::uint64_t>(v.iov_len, most_moved() - total);
        total += length;
        parts.emplace_back(base, length);
    }
    if (total == 0)
        return Response::ok(0);
    // What a write_iter or read_iter file takes (kiocb_set_rw_flags): no
    // RWF_NOWAIT, which a device's file is not opened for.
    if (flags & ~static_cast<std::uint64_t>(RWF_HIPRI | RWF_DSYNC | RWF_SYNC | RWF_APPEND))
        return Response::fail(EOPNOTSUPP);
    return transfer(n, writing, file, parts);
}

// A positioned call (pread64, pwrite64, preadv, pwritev, and their v2
// forms) at `position`, which the kernel refuses when it is negative
// before it looks at the descriptor; then a plain one, wherever it is:
// neither node is opened nonseekable (a CUSE device never is), and neither
// driver cares where a call is.
Supervisor::Response Supervisor::positioned(const seccomp_notif &n, bool writing, bool vector, int fd,
                                            std::uint64_t buffer, std::uint64_t count, std::uint64_t position,
                                            std::uint64_t flags)
{
    if (!files_.find(static_cast<pid_t>(n.pid), fd))
        return Response::by_kernel();
    if (static_cast<std::int64_t>(position) < 0)
        return Response::fail(EINVAL);
    if (vector)
        return vectored(n, writing, fd, buffer, count, flags);
    return plain(n, writing, fd, buffer, count);
}

// A seek: both nodes' files seek as noop_llseek does, nowhere (0), once
// the kernel has checked `whence`.
Supervisor::Response Supervisor::sought(const seccomp_notif &n, int fd, std::uint64_t whence)
{
    const std::optional<NodeFiles::OpenId> id = files_.find(static_cast<pid_t>(n.pid), fd);
    if (!id)
        return Response::by_kernel();
    if (files_.path_only(*id))
        return Response::fail(EBADF);
    return static_cast<unsigned int>(whence) > SEEK_MAX ? Response::fail(EINVAL) : Response::ok(0);
}

// ---- Requests ----

Supervisor::Response Supervisor::requested(const seccomp_notif &n, int fd, std::uint64_t request,
                                           std::uint64_t argument)
{
    // The kernel takes a request's number as 32 bits.
    const auto number = static_cast<std::uint32_t>(request);
    const std::optional<NodeFiles::OpenId> id = files_.find(static_cast<pid_t>(n.pid), fd);
    if (!id)
        return Response::by_kernel();
    if (files_.path_only(*id))
        return Response::fail(EBADF);
    if (kernel_request(number))
        return Response::by_kernel();
    if (number == FIOASYNC) {
        // The kernel reads its int, then asks a driver's fasync, which the
        // panel's has none of, to change the flag.
        const std::optional<int> on = ProgramMemory(static_cast<pid_t>(n.pid)).read_record<int>(argument);
        return !on ? Response::fail(EFAULT) : *on ? Response::fail(ENOTTY) : Response::ok(0);
    }
    return driver_request(n, files_.file(*id), number, argument, false);
}

Supervisor::Response Supervisor::driver_request(const seccomp_notif &n, const OpenFile &file,
                                                std::uint32_t request, std::uint64_t argument, bool guest)
{
    const std::size_t size = argument_size(request);
    std::optional<std::vector<std::uint8_t>> bytes = ProgramMemory(static_cast<pid_t>(n.pid)).read(argument, size);
    // A box program's int comes in its own byte order.
    if (bytes && size == sizeof(std::uint32_t) && guest && *settings_.guest_big_endian != host_big_endian())
        std::reverse(bytes->begin(), bytes->end());
    if (!still_waiting(n.id))
        return Response::none();
    NodeCall c;
    c.call = Call::ioctl;
    c.file = file;
    c.a = request;
    if (bytes)
        c.bytes = *bytes;
    c.unreadable = !bytes;
    return Response::of(handler_.call(c).reply);
}

// The tunnel's calls (tunnel.h); any other pwrite64 is a plain one, a
// node's or the kernel's.
Supervisor::Response Supervisor::tunnelled(const seccomp_notif &n)
{
    const auto &a = n.data.args;
    const auto word = static_cast<std::uint32_t>(a[3] >> 32);
    if (word == TUNNEL_TAG && static_cast<int>(a[0]) == -1)
        return tagged(n);
    if (word != TUNNEL_IOCTL)
        return positioned(n, true, false, static_cast<int>(a[0]), a[1], a[2], a[3], 0);
    const std::optional<NodeFiles::OpenId> id = files_.find(static_cast<pid_t>(n.pid), static_cast<int>(a[0]));
    if (!id)
        return Response::ok(TUNNEL_NOT_MINE);
    if (files_.path_only(*id))
        return Response::fail(EBADF);
    return driver_request(n, files_.file(*id), static_cast<std::uint32_t>(a[3]), a[1],
                          settings_.guest_big_endian.has_value());
}

Supervisor::Response Supervisor::tagged(const seccomp_notif &n)
{
    const auto &a = n.data.args;
    const ProgramMemory memory(static_cast<pid_t>(n.pid));
    const auto low = static_cast<std::uint32_t>(a[3]);
    switch (low & 0xff) {
    case TUNNEL_HELLO: {
        const std::optional<tunnel_hello> hello = memory.read_record<tunnel_hello>(a[1]);
        if (!hello || a[2] < sizeof *hello)
            return Response::fail(EFAULT);
        if (le32toh(hello->version) != TUNNEL_VERSION) {
            garbled("its preload is of tunnel version " + std::to_string(le32toh(hello->version)) + ", not " +
                    std::to_string(TUNNEL_VERSION) + " (a preload of another build of panel-emu)");
            return Response::fail(EPROTO);
        }
        greeted_ = true;
        const std::uint64_t speed = htole64(static_cast<std::uint64_t>(std::llround(settings_.speed * 1e6)));
        memory.write_some(a[1] + offsetof(tunnel_hello, speed_millionths),
                          {reinterpret_cast<const std::uint8_t *>(&speed), sizeof speed});
        return Response::ok(0);
    }
    case TUNNEL_SLEEP: {
        const std::uint32_t which = (low >> 8) & 0xff;
        if (a[2] != 8 && a[2] != 16)
            return Response::fail(EINVAL);
        const std::optional<std::vector<std::uint8_t>> asked = memory.read(a[1], static_cast<std::size_t>(a[2]));
        if (!asked)
            return Response::fail(EFAULT);
        const std::optional<SleepTime> t = program_timespec(*asked);
        if (which < TUNNEL_SLEEPS && t)
            tags_[static_cast<pid_t>(n.pid)] = {tunnel_sleeps[which], *t};
        return Response::ok(0);
    }
    case TUNNEL_PROBE:
        return memory.read(a[1], static_cast<std::size_t>(std::min<std::uint64_t>(a[2], 4096)))
                   ? Response::ok(0)
                   : Response::fail(EFAULT);
    default:
        return Response::by_kernel();
    }
}

// A timespec of the program's, in its own byte order: two 32-bit fields,
// or a 64-bit tv_sec and a tv_nsec in the low half of the next 64 bits
// (a 32-bit machine's time64 record pads it on the other side). None when
// it is no duration the kernel takes.
std::optional<SleepTime> Supervisor::program_timespec(const std::vector<std::uint8_t> &bytes) const
{
    const bool big = settings_.guest_big_endian.value_or(host_big_endian());
    const auto field = [&](std::size_t at, std::size_t size) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; i++)
            value |= std::uint64_t{bytes[at + (big ? size - 1 - i : i)]} << (8 * i);
        return value;
    };
    std::int64_t seconds, nanoseconds;
    if (bytes.size() == 8) {
        seconds = static_cast<std::int32_t>(field(0, 4));
        nanoseconds = static_cast<std::int32_t>(field(4, 4));
    } else if (bytes.size() == 16) {
        seconds = static_cast<std::int64_t>(field(0, 8));
        nanoseconds = static_cast<std::int32_t>(field(8, 8) & 0xffffffff);
    } else {
        return std::nullopt;
    }
    if (seconds < 0 || nanoseconds < 0 || nanoseconds >= 1'000'000'000)
        return std::nullopt;
    return SleepTime{static_cast<std::uint64_t>(seconds), static_cast<std::uint32_t>(nanoseconds)};
}

// The panel's descriptor is a pseudo-terminal's, whose poll method says
// what the driver's says (readable and writable), so that epoll watches it
// as the kernel's own; an O_PATH stand-in is refused as an O_PATH
// descriptor is, once the kernel has read the event.
Supervisor::Response Supervisor::polled(const seccomp_notif &n, int operation, int fd, std::uint64_t event)
{
    const pid_t thread = static_cast<pid_t>(n.pid);
    const std::optional<NodeFiles::OpenId> id = files_.find(thread, fd);
    if (!id || !files_.path_only(*id))
        return Response::by_kernel();
    if (operation != EPOLL_CTL_DEL && !ProgramMemory(thread).read(event, sizeof(epoll_event)))
        return Response::fail(EFAULT);
    return Response::fail(EBADF);
}

// ---- Stats ----

namespace {

// The device number that a stat of a node's descriptor shows. The
// pseudo-terminal's own would make the C library take the node for a
// terminal by its number alone (its streams then line-buffered, and no
// TCGETS asked of the driver); the panel's is a number of the kernel's
// dynamic majors, which a driver that asks for one gets (254 on a kernel
// that has handed out none), the random source's the kernel's own.
dev_t device_number(Node node) { return node == Node::panel ? makedev(254, 0) : makedev(1, 9); }

}  // namespace

// A stat of a node's descriptor: fstat, or a newfstatat or statx of an
// empty path (AT_EMPTY_PATH; a null one is taken as empty too). What the
// kernel shows of the pseudo-terminal's file, flags and mask checked by
// it, but for the node's device number.
Supervisor::Response Supervisor::stat_shown(const seccomp_notif &n, int fd, std::optional<std::uint64_t> path,
                                            std::uint64_t buffer, int flags, std::optional<unsigned int> mask)
{
    const pid_t thread = static_cast<pid_t>(n.pid);
    const std::optional<NodeFiles::OpenId> id = files_.find(thread, fd);
    if (!id)
        return Response::by_kernel();
    const ProgramMemory memory(thread);
    if (path && *path && !memory.read_string(*path, 1))
        return Response::by_kernel();  // a path to walk, or one that cannot be read
    const std::string link = "/proc/" + std::to_string(thread) + "/fd/" + std::to_string(fd);
    const int own_flags = flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH);
    const dev_t number = device_number(files_.file(*id).node);
    std::vector<std::uint8_t> shown;
    const auto as_bytes = [&shown](const auto &record) {
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(&record);
        shown.assign(bytes, bytes + sizeof record);
    };
    if (mask) {
        struct statx st {};
        if (statx(AT_FDCWD, link.c_str(), own_flags, *mask, &st) != 0)
            return Response::fail(errno);
        st.stx_rdev_major = major(number);
        st.stx_rdev_minor = minor(number);
        as_bytes(st);
    } else {
        struct stat st {};
        if (fstatat(AT_FDCWD, link.c_str(), &st, own_flags) != 0)
            return Response::fail(errno);
        st.st_rdev = number;
        as_bytes(st);
    }
    if (!still_waiting(n.id))
        return Response::none();
    return memory.write_some(buffer, shown) == shown.size() ? Response::ok(0) : Response::fail(EFAULT);
}

// ---- Closes and sleeps ----

Supervisor::Response Supervisor::closing(const seccomp_notif &n, pid_t process)
{
    const auto &a = n.data.args;
    const pid_t thread = static_cast<pid_t>(n.pid);
    const long call = static_cast<long>(n.data.nr);
    if (call == SYS_close_range) {
        if (!(a[2] & CLOSE_RANGE_CLOEXEC) && a[0] <= a[1])
            files_.closing_range(thread, process, call, static_cast<unsigned int>(a[0]),
                                 static_cast<unsigned int>(a[1]));
        return Response::by_kernel();
    }
    // close(fd); dup2 and dup3 close their second descriptor unless it is
    // their first.
    const int fd = static_cast<int>(call == SYS_close ? a[0] : a[1]);
    if (call == SYS_close || a[0] != a[1])
        files_.closing(thread, process, call, {&fd, 1});
    return Response::by_kernel();
}

// A sleep is always the kernel's (its interruptions and the time left are
// exact); what is recorded is the sleep that the preload told of, or the
// system call's own. A sleep that the kernel refuses is not recorded.
Supervisor::Response Supervisor::slept(const seccomp_notif &n, std::optional<Tag> tag)
{
    const auto &a = n.data.args;
    const bool clocked = n.data.nr == SYS_clock_nanosleep;
    const int clock = clocked ? static_cast<int>(a[0]) : CLOCK_REALTIME;
    const bool until = clocked && (static_cast<int>(a[1]) & TIMER_ABSTIME);
    const std::optional<timespec> asked =
        ProgramMemory(static_cast<pid_t>(n.pid)).read_record<timespec>(clocked ? a[2] : a[0]);
    if (!asked || asked->tv_sec < 0 || asked->tv_nsec < 0 || asked->tv_nsec >= 1'000'000'000 ||
        (clocked && !clock_sleeps(clock)))
        return Response::by_kernel();
    if (!tag && settings_.guest_big_endian)
        return Response::by_kernel();  // qemu's own threads'
    if (!still_waiting(n.id))
        return Response::none();
    if (tag) {
        handler_.slept(tag->call, tag->duration, clock);
    } else {
        const SleepCall call = !clocked ? SleepCall::nanosleep
                               : until  ? SleepCall::clock_nanosleep_until
                                        : SleepCall::clock_nanosleep;
        handler_.slept(
            call, {static_cast<std::uint64_t>(asked->tv_sec), static_cast<std::uint32_t>(asked->tv_nsec)}, clock);
    }
    return Response::by_kernel();
}

}  // namespace emu
