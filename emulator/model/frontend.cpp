// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "frontend.h"

#include "wire.h"

#include <endian.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace emu {

// Serves the socket protocol between the emulator and the processes of the program, and hands
// their calls to a Handler. Work enters through loop(), on the thread that serve() starts, or
// through settle(), on its caller's; both poll what watched() lists and pass the result to
// handle_ready(). From there a door message becomes a channel, a channel message goes through
// serve_channel() to hello(), open() or request(), and a hang-up ends an open. The channels, opens
// and flags are shared under mutex_, which is held while the Handler runs. garbled() ends the
// service for good.
static_assert(sizeof(wire_request) == 40 && sizeof(wire_reply) == 32 && sizeof(wire_inherited) == 16,
              "the wire's records have the same size on every machine");
// The wire's errno is the generic numbering, which is this machine's.
#define SAME_ERRNO(number, name) static_assert((number) == (name), #name " is not the generic one here");
WIRE_ERRNOS(SAME_ERRNO)
#undef SAME_ERRNO

namespace {

// Numbers from 1 to WIRE_ERRNO_COMMON_LAST pass unchanged, the others must be in the WIRE_ERRNOS
// table, and whatever neither knows, 0 included, goes out as EIO.
std::uint32_t wire_errno(int error)
{
    if (error >= 1 && error <= WIRE_ERRNO_COMMON_LAST)
        return static_cast<std::uint32_t>(error);
#define KNOWN_ERRNO(number, name)                                                                                 \
    if (error == (number))                                                                                        \
        return number;
    WIRE_ERRNOS(KNOWN_ERRNO)
#undef KNOWN_ERRNO
    return EIO;
}

// The wire is little-endian, so a request's fields mean nothing on a big-endian machine until they
// have been through here.
wire_request decoded(wire_request r)
{
    r.kind = le32toh(r.kind);
    r.open = le32toh(r.open);
    r.call = le32toh(r.call);
    r.flags = le32toh(r.flags);
    r.a = le64toh(r.a);
    r.b = le64toh(r.b);
    r.size = le32toh(r.size);
    return r;
}

wire_reply encoded(wire_reply r)
{
    // htole64 works on unsigned values: the casts carry a negative result through with its bits
    // unchanged.
    r.result = static_cast<std::int64_t>(htole64(static_cast<std::uint64_t>(r.result)));
    r.error = htole32(r.error);
    r.open = htole32(r.open);
    r.value = htole64(r.value);
    r.size = htole32(r.size);
    return r;
}

wire_reply reply_of(Reply r)
{
    wire_reply w{};
    w.result = r.result;
    // The error counts only beside a negative result; a success carries 0, whatever the Handler
    // left in r.error.
    w.error = r.result < 0 ? wire_errno(r.error) : 0;
    return w;
}

// The calls that come as each kind of request.
struct CallOf {
    std::uint32_t kind, wire;
    Call call;
};
// A call belongs to one kind of request: WIRE_CALL_READ under WIRE_WRITE matches no row, and
// request() then treats it as garbled.
const CallOf calls[] = {
    {WIRE_WRITE, WIRE_CALL_WRITE, Call::write},   {WIRE_WRITE, WIRE_CALL_WRITEV, Call::writev},
    {WIRE_WRITE, WIRE_CALL_PWRITE, Call::pwrite}, {WIRE_WRITE, WIRE_CALL_PWRITEV, Call::pwritev},
    {WIRE_READ, WIRE_CALL_READ, Call::read},      {WIRE_READ, WIRE_CALL_READV, Call::readv},
    {WIRE_READ, WIRE_CALL_PREAD, Call::pread},    {WIRE_READ, WIRE_CALL_PREADV, Call::preadv},
    {WIRE_CALL, WIRE_CALL_LSEEK, Call::lseek},    {WIRE_CALL, WIRE_CALL_MMAP, Call::mmap},
    {WIRE_IOCTL, WIRE_CALL_IOCTL, Call::ioctl},
};

std::optional<Call> call_of(const wire_request &r)
{
    // An ioctl is known by its kind alone, whatever its call number says; the other kinds need
    // both to match.
    for (const CallOf &c : calls)
        if (c.kind == r.kind && (c.wire == r.call || r.kind == WIRE_IOCTL))
            return c.call;
    return std::nullopt;
}

// Indexed by the number in the request, so the order here must follow the wire's numbering;
// request() checks the range first.
const SleepCall sleeps[WIRE_SLEEPS] = {SleepCall::sleep, SleepCall::usleep, SleepCall::nanosleep,
                                       SleepCall::clock_nanosleep, SleepCall::clock_nanosleep_until};

// The socket inode that a /proc/PID/fd link names ("socket:[123]"), or 0.
ino_t socket_inode(const std::filesystem::path &link)
{
    std::error_code failed;
    const std::string target = std::filesystem::read_symlink(link, failed).string();
    // The test of `failed` comes first because a failed read gives an empty string, on which
    // back() must not be called.
    if (failed || target.rfind("socket:[", 0) != 0 || target.back() != ']')
        return 0;
    // The 8 skips "socket:[", and strtoull stops at the bracket: "socket:[123]" gives 123.
    return static_cast<ino_t>(std::strtoull(target.c_str() + 8, nullptr, 10));
}

constexpr std::size_t most_closings = 65536;

void drain(int fd)
{
    char junk[256];
    // The sockets keep message boundaries, so each recv takes one message and drops what of it
    // does not fit in `junk`. An empty queue, a hang-up or an empty message ends the loop.
    while (recv(fd, junk, sizeof junk, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

int FrontEnd::door_number()
{
    rlimit limit{};
    // The highest descriptor number that the soft limit allows, but 1023 at most: a limit of 256
    // gives 255, and 4096 or no limit gives 1023.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1024)
        return 1023;
    return static_cast<int>(limit.rlim_cur) - 1;
}

FrontEnd::FrontEnd(Handler &handler, Settings settings) : handler_(handler), settings_(settings)
{
    int ends[2];
    // SOCK_SEQPACKET keeps each message whole and apart from the next, which the size checks on
    // receipt rely on. Both ends are close-on-exec, so the program keeps its end over an exec only
    // as a duplicate without that flag.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair: " + std::string(std::strerror(errno)));
    door_ = ends[0];
    program_door_ = ends[1];
    struct stat st {};
    if (fstat(program_door_, &st) == 0)
        program_door_inode_ = st.st_ino;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
}

FrontEnd::~FrontEnd()
{
    {
        // The order matters: the flag first, then the wake, then the join, and the descriptors
        // last, since the thread may be polling them until it has ended.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // Nothing reads the eventfd, so once written it stays ready, and a thread that has not
        // reached its poll yet still wakes.
        ssize_t told = ::write(wake_, &one, sizeof one);
        (void)told;
        thread_.join();
    }
    for (const Channel &c : channels_)
        close(c.fd);
    for (const auto &[id, o] : opens_)
        close(o.peer);
    for (int fd : {door_, program_door_, wake_})
        if (fd >= 0)
            close(fd);
}

bool FrontEnd::program_door_held() const
{
    pollfd ours = {door_, 0, 0};
    // While we have our own copy of the program's end, the door cannot hang up, so the answer is
    // yes without asking. poll reports POLLHUP even when no events are asked for; a poll that
    // fails counts as held.
    return program_door_ >= 0 || poll(&ours, 1, 0) != 1 || !(ours.revents & POLLHUP);
}

void FrontEnd::serve()
{
    // Our copy has to go, or the door would never hang up and take_channel() would never learn
    // that the last process has gone.
    close(program_door_);
    program_door_ = -1;
    thread_ = std::thread([this] { loop(); });
}

bool FrontEnd::greeted() const
{
    std::lock_guard lock(mutex_);
    return greeted_;
}

void FrontEnd::loop()
{
    for (;;) {
        // The list is made under the lock, but the wait is outside it, so that settle(), greeted()
        // and the destructor can get in while the thread sleeps.
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            fds = watched();
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        std::lock_guard lock(mutex_);
        // The destructor may have set the flag during the wait. settle() may also have served
        // these descriptors meanwhile; the receives do not wait, so one that finds nothing simply
        // returns.
        if (stopping_)
            return;
        // An exception that left the thread would end the whole process, so it is told to the
        // Handler as a garbled run instead.
        try {
            handle_ready(fds);
        } catch (const std::exception &e) {
            garbled(e.what());
        }
    }
}

void FrontEnd::settle()
{
    std::lock_guard lock(mutex_);
    // A bound, so that a child that goes on talking cannot hold us here.
    for (int pass = 0; pass < 1000 && !garbled_; pass++) {
        // The list is made anew in each pass, because the pass before may have added or ended
        // channels and opens. The wake alone does not count as work for handle_ready(), so it
        // cannot keep this going.
        std::vector<pollfd> fds = watched();
        if (poll(fds.data(), fds.size(), 0) <= 0 || !handle_ready(fds))
            return;
    }
}

// The wake, the door, each channel, and the program's end of each open
// that no close is under way for: a close that let go of the last
// descriptor is told by its CLOSED, before the open's end is looked at.
std::vector<pollfd> FrontEnd::watched() const
{
    std::vector<pollfd> fds;
    // After a garbled message the wake is all that is left to wait for: the thread sleeps until
    // the destructor ends it.
    if (garbled_)
        return {{wake_, POLLIN, 0}};
    fds.push_back({wake_, POLLIN, 0});
    // A door that has hung up stays ready, and poll would return at once for ever if it were still
    // listed.
    if (!door_closed_)
        fds.push_back({door_, POLLIN, 0});
    for (const Channel &c : channels_)
        fds.push_back({c.fd, POLLIN, 0});
    for (const auto &[id, o] : opens_)
        if (!o.closing)
            fds.push_back({o.peer, POLLIN, 0});
    return fds;
}

bool FrontEnd::handle_ready(std::vector<pollfd> &fds)
{
    bool any = false;
    for (const pollfd &p : fds) {
        // garbled_ is tested for each descriptor, since serving an earlier one of the same pass
        // may have set it and closed the channels.
        if (!p.revents || (p.revents & POLLNVAL) || p.fd == wake_ || garbled_)
            continue;
        any = true;
        if (p.fd == door_) {
            take_channel();
            continue;
        }
        bool done = false;
        for (Channel &c : channels_)
            if (c.fd == p.fd) {
                serve_channel(c);
                done = true;
                break;
            }
        if (done)
            continue;
        // `closing` is looked at again here: a channel served earlier in this pass may have begun
        // a close after poll returned. Then the hang-up is left for check_open() to judge.
        for (auto &[id, o] : opens_)
            if (o.peer == p.fd && !o.closing) {
                // A hang-up with no close under way means that the descriptors went with their
                // processes, hence `false`. finish_open() erases the entry this loop stands on, so
                // the break must follow.
                if (p.revents & (POLLHUP | POLLERR))
                    finish_open(id, false);
                else
                    drain(o.peer);  // a write that went past the C library, and past us
                break;
            }
    }
    // Channels that ended were only marked with -1, because the code above still held references
    // into the vector; they can go now.
    std::erase_if(channels_, [](const Channel &c) { return c.fd < 0; });
    return any;
}

// A new process's channel, through the door.
void FrontEnd::take_channel()
{
    wire_door note{};
    iovec part{&note, sizeof note};
    // The union gives the buffer a cmsghdr's alignment. It has room for four descriptors where one
    // is expected, so that surplus ones can be counted and closed.
    union {
        cmsghdr header;
        char space[CMSG_SPACE(sizeof(int) * 4)];
    } control{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.space;
    message.msg_controllen = sizeof control.space;
    const ssize_t got = recvmsg(door_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0)
        return;
    // On this kind of socket 0 bytes can be the hang-up or an empty message; an empty one that
    // brought descriptors is not the hang-up and falls through to the checks below.
    if (got == 0 && !(message.msg_flags & MSG_CTRUNC) && !message.msg_controllen) {
        door_closed_ = true;  // no process of the program is left to come through it
        return;
    }
    std::vector<int> attached;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); i++) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                attached.push_back(fd);
            }
    const bool whole = got == sizeof note && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    if (!whole || le32toh(note.kind) != WIRE_DOOR || attached.size() != 1) {
        // Received descriptors are ours from the moment recvmsg returns, so a refused message must
        // have its own closed here.
        for (int fd : attached)
            close(fd);
        garbled("a message of " + std::to_string(got) + " bytes with " + std::to_string(attached.size()) +
                " descriptors at its door, not a new channel");
        return;
    }
    if (le32toh(note.version) != WIRE_VERSION) {
        close(attached[0]);
        garbled("a front end of wire version " + std::to_string(le32toh(note.version)) + ", not " +
                std::to_string(WIRE_VERSION) + " (a preload of another build of panel-emu)");
        return;
    }
    channels_.push_back({attached[0], false, {}});
}

void FrontEnd::serve_channel(Channel &channel)
{
    // The spare byte lets a message one byte over the bound arrive whole, for request() to refuse
    // by its size; anything longer sets MSG_TRUNC.
    std::vector<std::uint8_t> buffer(sizeof(wire_request) + WIRE_MOST_BYTES + 1);
    iovec part{buffer.data(), buffer.size()};
    char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(channel.fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // No request carries descriptors, so any that come are closed at once and do not pile up in
    // this process. After a failed receive there is no control data to walk.
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); got >= 0 && c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); i++) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                close(fd);
            }
    if (got <= 0) {
        channel_gone(channel);
        return;
    }
    wire_request r{};
    // A message shorter than the header leaves `r` all zero, which the check below refuses by its
    // length.
    if (static_cast<std::size_t>(got) >= sizeof r)
        std::memcpy(&r, buffer.data(), sizeof r);
    r = decoded(r);
    // The size in the header must be exactly what follows it: a message of 140 bytes has a header
    // of 40, so r.size must be 100.
    if (static_cast<std::size_t>(got) < sizeof r || (message.msg_flags & MSG_TRUNC) ||
        r.size != static_cast<std::size_t>(got) - sizeof r) {
        garbled("a message of " + std::to_string(got) + " bytes" +
                (static_cast<std::size_t>(got) >= sizeof r ? " that says it carries " + std::to_string(r.size)
                                                           : std::string()));
        return;
    }
    const std::span<const std::uint8_t> bytes(buffer.data() + sizeof r, r.size);
    // Nothing is served before the hello, which is where the two sides agree on the version.
    if (!channel.greeted && r.kind != WIRE_HELLO)
        return garbled("a request of kind " + std::to_string(r.kind) + " before its hello");
    if (r.kind == WIRE_HELLO)
        return hello(channel, r);
    if (r.kind == WIRE_OPEN)
        return open(channel, r);
    request(channel, r, bytes);
}

void FrontEnd::hello(Channel &channel, const wire_request &r)
{
    if (channel.greeted || r.a != WIRE_VERSION) {
        garbled(channel.greeted ? "a second hello" : "a hello of wire version " + std::to_string(r.a));
        return;
    }
    channel.greeted = true;
    greeted_ = true;
    // The descriptors of our opens that the process has from before (from
    // its parent, or from the program it was before an exec).
    std::vector<std::uint8_t> inherited;
    std::error_code failed;
    // r.b is the process's number, looked up in this machine's /proc. If the folder cannot be
    // read, the loop has no entries and the hello is answered with nothing inherited.
    const std::filesystem::path fds = "/proc/" + std::to_string(r.b) + "/fd";
    for (const auto &entry : std::filesystem::directory_iterator(fds, failed)) {
        const ino_t inode = socket_inode(entry.path());
        // Our end cannot see the descriptor's number, so it is found by inode: if /proc names fd 5
        // as socket:[123] and an open has inode 123, the record says 5 with that open's id, flags
        // and node. Inode 0 means no socket and matches nothing. Records that would pass
        // WIRE_MOST_BYTES are left out.
        for (const auto &[id, o] : opens_)
            if (inode && o.inode == inode && inherited.size() + sizeof(wire_inherited) <= WIRE_MOST_BYTES) {
                const wire_inherited held{
                    htole32(static_cast<std::uint32_t>(std::stoul(entry.path().filename().string()))), htole32(id),
                    htole32(o.file.flags), htole32(static_cast<std::uint32_t>(o.file.node))};
                const auto *raw = reinterpret_cast<const std::uint8_t *>(&held);
                inherited.insert(inherited.end(), raw, raw + sizeof held);
            }
    }
    wire_reply w{};
    // The speed travels as a whole number of millionths: 2.5 goes out as 2500000.
    w.value = static_cast<std::uint64_t>(std::llround(settings_.speed * 1e6));
    // One bit for each node that is emulated: the panel's is always set, the random one's only
    // when the settings ask for it.
    w.open = (1u << WIRE_PANEL) | (settings_.random ? 1u << WIRE_RANDOM : 0u);
    reply(channel, w, inherited);
}

void FrontEnd::open(Channel &channel, const wire_request &r)
{
    if (r.a >= WIRE_NODES)
        return garbled("an open of node " + std::to_string(r.a));
    const Node node = r.a == WIRE_PANEL ? Node::panel : Node::random;
    int ends[2];
    // The pair is made before the Handler hears of the open, so that a failure here leaves it
    // nothing to let go of.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return reply(channel, reply_of({-1, errno}), {});
    const Reply opened = handler_.open(node, r.flags);
    struct stat st {};
    if (opened.result < 0 || fstat(ends[1], &st) != 0) {
        close(ends[0]);
        close(ends[1]);
        return reply(channel, reply_of(opened.result < 0 ? opened : Reply{-1, EMFILE}), {});
    }
    // Ids start at 1 and rise, and one that has ended is not taken out of the range: request()
    // relies on this to tell an open that has gone from one that never was.
    const std::uint32_t id = ++last_open_;
    opens_[id] = {{node, r.flags}, ends[0], st.st_ino, 0, false};
    wire_reply w = reply_of(opened);
    w.open = id;
    reply(channel, w, {}, ends[1]);
    // The message holds its own reference to the descriptor. Ours must go, or the peer would never
    // hang up; and if the reply was not delivered, this close hangs the peer up and the open ends
    // by itself.
    close(ends[1]);
}

void FrontEnd::request(Channel &channel, const wire_request &r, std::span<const std::uint8_t> bytes)
{
    if (r.kind == WIRE_SLEEP) {
        if (r.call >= WIRE_SLEEPS)
            return garbled("a sleep of kind " + std::to_string(r.call));
        handler_.slept(sleeps[r.call], r.a, static_cast<int>(r.b));
        return reply(channel, {}, {});
    }
    // From here on, a request that is neither CLOSING nor CLOSED is known to have a Call, which
    // the dereference of call_of() further down needs.
    const bool about_an_open = r.kind == WIRE_CLOSING || r.kind == WIRE_CLOSED || call_of(r);
    if (!about_an_open)
        return garbled("a request of kind " + std::to_string(r.kind) + " and call " + std::to_string(r.call));
    // With three opens given so far, 0 or 4 is garbled, while 2 that has already ended is an
    // ordinary EBADF.
    if (r.open == 0 || r.open > last_open_)
        return garbled("a request about open " + std::to_string(r.open) + ", which it was never given");
    auto found = opens_.find(r.open);
    if (found == opens_.end())  // its last descriptor has gone already
        return reply(channel, reply_of({-1, EBADF}), {});
    if (r.kind == WIRE_CLOSING) {
        // A process has as many closes under way as it has threads, or the
        // descriptors of one close_range: far fewer.
        if (channel.closing.size() >= most_closings)
            return garbled("more than " + std::to_string(most_closings) + " closes under way on one channel");
        // Counted twice on purpose: the open's count keeps it out of watched(), and the channel's
        // list lets channel_gone() take the count back if the process dies before CLOSED.
        found->second.closing++;
        channel.closing.push_back(r.open);
        return reply(channel, {}, {});
    }
    if (r.kind == WIRE_CLOSED) {
        auto mine = std::find(channel.closing.begin(), channel.closing.end(), r.open);
        if (mine == channel.closing.end())
            return garbled("a close of open " + std::to_string(r.open) + " that it did not begin");
        // One entry goes, not all equal ones: two threads may be closing descriptors of the same
        // open, and each sends its own CLOSED.
        channel.closing.erase(mine);
        // The count must drop before check_open(), which does nothing while a close is under way.
        // `found` may be dangling after that call. The reply goes last, so the Handler has heard
        // of the close before the program is answered.
        found->second.closing--;
        check_open(r.open);
        return reply(channel, {}, {});
    }
    if (bytes.size() > WIRE_MOST_BYTES)
        return garbled("a request of " + std::to_string(bytes.size()) + " bytes");
    NodeCall call;
    call.call = *call_of(r);
    call.file = found->second.file;
    call.a = r.a;
    call.b = r.b;
    call.unreadable = r.flags & WIRE_UNREADABLE;
    call.unwritable = r.flags & WIRE_UNWRITABLE;
    // A copy, because the bytes of an ioctl may have to be changed in place, and the received ones
    // are const.
    std::vector<std::uint8_t> argument(bytes.begin(), bytes.end());
    if (call.call == Call::ioctl && argument.size() == 4) {
        // An int argument comes little-endian: in this machine's order now.
        std::uint32_t value;
        std::memcpy(&value, argument.data(), sizeof value);
        value = le32toh(value);
        std::memcpy(argument.data(), &value, sizeof value);
    }
    call.bytes = argument;
    // A longer read is cut to what one reply can carry, so the program sees a short read, as it
    // may from any descriptor.
    if (call.call == Call::read || call.call == Call::readv || call.call == Call::pread ||
        call.call == Call::preadv)
        call.a = std::min<std::uint64_t>(call.a, WIRE_MOST_BYTES);
    // mutex_ is held here, as in the Handler's other calls, so a Handler must not call settle() or
    // greeted() from inside one: the mutex is not recursive.
    const Answer answer = handler_.call(call);
    wire_reply w = reply_of(answer.reply);
    reply(channel, w, answer.bytes);
}

void FrontEnd::reply(Channel &channel, const wire_reply &header, const std::vector<std::uint8_t> &bytes, int fd)
{
    wire_reply w = header;
    // The size is filled in before encoded() turns the fields round; a caller need not set it.
    w.size = static_cast<std::uint32_t>(bytes.size());
    w = encoded(w);
    // Header and bytes leave in one sendmsg, and so arrive as one message. The const_cast is for
    // iovec's type alone: sendmsg only reads.
    iovec parts[2] = {{&w, sizeof w}, {const_cast<std::uint8_t *>(bytes.data()), bytes.size()}};
    union {
        cmsghdr header;
        char space[CMSG_SPACE(sizeof(int))];
    } control{};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = bytes.empty() ? 1 : 2;
    // The descriptor is lent, not given: the receiver gets a duplicate, and the caller still has
    // to close its own.
    if (fd >= 0) {
        message.msg_control = control.space;
        message.msg_controllen = sizeof control.space;
        cmsghdr *attached = CMSG_FIRSTHDR(&message);
        attached->cmsg_level = SOL_SOCKET;
        attached->cmsg_type = SCM_RIGHTS;
        attached->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(attached), &fd, sizeof fd);
    }
    // A process that has gone meanwhile takes no reply; its channel's end
    // comes next.
    while (sendmsg(channel.fd, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void FrontEnd::channel_gone(Channel &channel)
{
    // A process that went in the middle of a close: its close was the
    // program's.
    for (std::uint32_t id : channel.closing)
        if (auto found = opens_.find(id); found != opens_.end()) {
            // The same two steps as for a CLOSED that did arrive, once for each close that was
            // under way.
            found->second.closing--;
            check_open(id);
        }
    close(channel.fd);
    // handle_ready() removes the channel after its loop; erasing it here would leave the caller's
    // reference dangling.
    channel.fd = -1;
}

// Whether the open's last descriptor has gone with a close the program
// made: then it is recorded as that close.
void FrontEnd::check_open(std::uint32_t id)
{
    auto found = opens_.find(id);
    if (found == opens_.end() || found->second.closing)
        return;
    pollfd p{found->second.peer, POLLIN, 0};
    // Without a hang-up, a duplicate or another process still has the open; it stays, and
    // watched() lists it again now that no close is under way.
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)))
        finish_open(id, true);
}

void FrontEnd::finish_open(std::uint32_t id, bool closed)
{
    auto found = opens_.find(id);
    if (found == opens_.end())
        return;
    // The Handler is told before the entry is erased, as the node is read from it; with the entry
    // gone, it cannot be told twice of one open.
    handler_.let_go(found->second.file.node, closed);
    close(found->second.peer);
    opens_.erase(found);
}

void FrontEnd::garbled(const std::string &what)
{
    // Only the first complaint reaches the Handler; what follows from it is not reported.
    if (garbled_)
        return;
    garbled_ = true;
    for (Channel &c : channels_) {
        close(c.fd);
        // Marked, not erased: the callers up to handle_ready() may still be holding a Channel.
        c.fd = -1;
    }
    handler_.garbled(what);
}

}  // namespace emu
