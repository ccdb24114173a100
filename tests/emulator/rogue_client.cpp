// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A client of the panel that does what no program of ours does: unknown
// requests, arguments and buffers at null or wild addresses, frames of the
// wrong length, the wrong access modes, reads, seeks and mappings of the
// panel, vectored and positioned writes, descriptors shared, duplicated,
// carried over an exec and held by the hundred, threads, a signal handler
// that calls in the middle of a call, children made without fork, a daemon. Run on the
// emulated panel by robustness_test.cpp, built for the host and for each
// box target:
//   rogue_client CASE
// It opens the panel O_RDWR, prints one line for each call of the case,
// "<result> <errno name>" ("-" for none), then sends a well-formed mode
// request and frame, to show that the panel still works, and closes it.
//   rogue_client garbage-version
// says hello to panel-emu as a preload of another build would, which ends
// the run.
#include "panel.h"
#include "tunnel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

const char node[] = "/dev/vesk/lcd0";

// An address that nothing is mapped at.
void *const wild = reinterpret_cast<void *>(std::uintptr_t{0xdead0000});  // NOLINT(performance-no-int-to-ptr)

std::vector<unsigned char> frame(4096, 0x55);  // 0x55: four pixels drawn in each byte

void report(long result)
{
    std::printf("%ld %s\n", result, result < 0 ? strerrorname_np(errno) : "-");
    std::fflush(stdout);
}

void request(int fd, unsigned long number, void *argument) { report(ioctl(fd, number, argument)); }

void write_bytes(int fd, const void *bytes, std::size_t length) { report(write(fd, bytes, length)); }

void graphics(int fd)
{
    int mode = LCD_MODE_BIN;
    request(fd, LCD_REQ_MODE, &mode);
}

int open_panel(int flags)
{
    const int fd = open(node, flags);
    if (fd < 0) {
        perror("open(/dev/vesk/lcd0)");
        std::exit(1);
    }
    return fd;
}

void malformed_requests(const std::string &name, int fd)
{
    if (name == "unknown-requests") {
        int value = 1;
        request(fd, 0x1234, &value);
        request(fd, 0, nullptr);
        request(fd, ~0ul, &value);
        request(fd, LCD_REQ_MODE | 0x10000, &value);
    } else if (name == "bad-values") {
        int mode = 2;
        request(fd, LCD_REQ_MODE, &mode);
        mode = -1;
        request(fd, LCD_REQ_MODE, &mode);
        graphics(fd);
        lcd_pixel off{120, 0, 1}, below{0, 64, 1}, code{0, 0, 3};
        request(fd, LCD_REQ_PIXEL, &off);
        request(fd, LCD_REQ_PIXEL, &below);
        request(fd, LCD_REQ_PIXEL, &code);
    } else if (name == "wrong-lengths") {
        graphics(fd);
        for (std::size_t length : {0, 1, 959, 961, 4096})
            write_bytes(fd, frame.data(), length);
    } else if (name == "text-in-graphics-mode") {
        graphics(fd);
        write_bytes(fd, "hello\n", 6);
    }
}

void unreadable_memory(const std::string &name, int fd)
{
    if (name == "null-mode") {
        request(fd, LCD_REQ_MODE, nullptr);
    } else if (name == "wild-mode") {
        request(fd, LCD_REQ_MODE, wild);
    } else if (name == "wild-pixel") {
        graphics(fd);
        request(fd, LCD_REQ_PIXEL, wild);
    } else if (name == "null-frame") {
        graphics(fd);
        write_bytes(fd, nullptr, PANEL_FRAME_BYTES);
    } else if (name == "wild-frame") {
        graphics(fd);
        write_bytes(fd, wild, PANEL_FRAME_BYTES);
    }
}

// The calls that the panel's driver has no method for, or that the
// descriptor's access mode does not allow.
void refused_calls(const std::string &name, int fd)
{
    if (name == "read-only") {
        const int reading = open_panel(O_RDONLY);
        graphics(reading);  // a request needs no access mode
        write_bytes(reading, frame.data(), PANEL_FRAME_BYTES);
        report(close(reading));
    } else if (name == "write-only") {
        const int writing = open_panel(O_WRONLY);
        unsigned char byte = 0;
        report(read(writing, &byte, 1));
        graphics(writing);
        write_bytes(writing, frame.data(), PANEL_FRAME_BYTES);
        report(fcntl(writing, F_GETFL) & O_ACCMODE);
        report(close(writing));
    } else if (name == "read-seek-map") {
        unsigned char byte = 0;
        report(read(fd, &byte, 1));
        iovec into{&byte, 1};
        report(readv(fd, &into, 1));
        report(pread(fd, &byte, 1, 0));
        report(pwrite(fd, frame.data(), PANEL_FRAME_BYTES, 0));
        report(lseek(fd, 0, SEEK_SET));
        void *mapped = mmap(nullptr, PANEL_FRAME_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        report(mapped == MAP_FAILED ? -1 : 0);
    } else if (name == "writev") {
        // The segments are one write: a frame and three bytes more are
        // refused for their length, two halves are a frame.
        graphics(fd);
        iovec parts[2] = {{frame.data(), PANEL_FRAME_BYTES}, {frame.data(), 3}};
        report(writev(fd, parts, 2));
        iovec halves[2] = {{frame.data(), 480}, {frame.data() + 480, 480}};
        report(writev(fd, halves, 2));
        int mode = LCD_MODE_TEXT;
        request(fd, LCD_REQ_MODE, &mode);
        char abc[] = "abc", def[] = "def", ghi[] = "ghi";
        iovec text[4] = {{abc, 3}, {def, 0}, {def, 3}, {ghi, 3}};
        report(writev(fd, text, 4));
    }
}

// A child that shares the panel's descriptor writes a frame of its own,
// then the parent writes its frame: both come, in that order, and the
// child's end lets go of nothing that its parent still holds.
void shared_after_fork(int fd)
{
    graphics(fd);
    const pid_t child = fork();
    if (child == 0) {
        std::vector<unsigned char> own(PANEL_FRAME_BYTES, 0xFF);
        write_bytes(fd, own.data(), own.size());
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    write_bytes(fd, frame.data(), PANEL_FRAME_BYTES);
}

// A hundred descriptors of the panel at once, then each closed.
void many_descriptors()
{
    std::vector<int> fds;
    for (int i = 0; i < 100; i++)
        fds.push_back(open(node, O_RDWR | O_CLOEXEC));
    int opened = 0;
    for (int fd : fds)
        opened += fd >= 0;
    report(opened);
    int closed = 0;
    for (int fd : fds)
        closed += close(fd) == 0;
    report(closed);
}

// Copies of a descriptor: a close of one that another still holds reaches
// no driver; the last one's does. The second open ends when a dup3 over
// its only descriptor closes it, and the main open takes its number.
void duplicates(int fd)
{
    graphics(fd);
    const int copy = dup(fd);
    report(copy > fd ? 0 : -1);
    report(close(fd));
    write_bytes(copy, frame.data(), PANEL_FRAME_BYTES);
    report(fcntl(copy, F_DUPFD_CLOEXEC, 50));
    write_bytes(50, frame.data(), PANEL_FRAME_BYTES);
    report(close_range(50, 60, 0));
    const int other = open_panel(O_RDWR);
    report(other == fd ? 0 : -1);
    report(dup3(copy, other, O_CLOEXEC) == other ? 0 : -1);
    report(close(copy));
}

void *frames_of_a_thread(void *descriptor)
{
    const int fd = *static_cast<int *>(descriptor);
    long whole = 0;
    for (int i = 0; i < 50; i++)
        whole += write(fd, frame.data(), PANEL_FRAME_BYTES) == PANEL_FRAME_BYTES;
    return reinterpret_cast<void *>(whole);  // NOLINT(performance-no-int-to-ptr)
}

// Two threads writing frames at once: each request whole.
void threads(int fd)
{
    graphics(fd);
    pthread_t a, b;
    pthread_create(&a, nullptr, frames_of_a_thread, &fd);
    pthread_create(&b, nullptr, frames_of_a_thread, &fd);
    void *whole_a = nullptr, *whole_b = nullptr;
    pthread_join(a, &whole_a);
    pthread_join(b, &whole_b);
    report(reinterpret_cast<long>(whole_a) + reinterpret_cast<long>(whole_b));
}

// A signal handler that calls into the panel while the program is inside a
// request: a close of a copy, which no driver sees, so that the record
// stays the same however many times the timer fires.
int signalled_fd = -1;
volatile sig_atomic_t handled = 0;

void on_alarm(int)
{
    const int saved = errno;
    close(dup(signalled_fd));
    handled = handled + 1;
    errno = saved;
}

void signal_in_request(int fd)
{
    signalled_fd = fd;
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    // Every 200 microseconds, while the program itself does the same close
    // over and over: most signals come in the middle of one.
    itimerval every{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &every, nullptr);
    while (handled < 200)
        close(dup(fd));
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    report(0);
}

// A child made without the C library's fork (no atfork handlers), running
// beside its parent: each gets the answers to its own requests, the
// child's frames too short, the parent's proper ones.
void cloned(int fd)
{
    graphics(fd);
    const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    const bool in_child = child == 0;
    long right = 0;
    for (int i = 0; i < 100; i++) {
        const ssize_t written = write(fd, frame.data(), in_child ? PANEL_FRAME_BYTES - 1 : PANEL_FRAME_BYTES);
        right += in_child ? written == -1 && errno == EINVAL : written == PANEL_FRAME_BYTES;
    }
    if (in_child)
        _exit(right == 100 ? 0 : 1);
    int status = -1;
    waitpid(static_cast<pid_t>(child), &status, 0);
    report(right);
    report(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// A vforked child writes a frame while its parent waits, sharing its memory.
void vforked(int fd)
{
    graphics(fd);
    const pid_t child = vfork();
    // A write in the vforked child is what is tried: the front end's code
    // runs in its parent's memory.
    if (child == 0) {
        // NOLINTNEXTLINE(clang-analyzer-unix.Vfork)
        const bool whole = write(fd, frame.data(), PANEL_FRAME_BYTES) == PANEL_FRAME_BYTES;
        _exit(whole ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    report(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// A daemon: a child in a session of its own, whose parent ends. It says
// its pid, lets go of its copy of the panel and waits to be ended.
void daemonised(int fd)
{
    int told[2];
    if (pipe(told) != 0)
        std::exit(1);
    if (fork() == 0) {
        setsid();
        close(fd);
        std::printf("daemon %ld\n", static_cast<long>(getpid()));
        std::fflush(stdout);
        const char byte = 1;
        if (write(told[1], &byte, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    char byte = 0;
    if (read(told[0], &byte, 1) != 1)
        std::exit(1);
}

// A library's constructor (here the program's own, from .preinit_array,
// before any library's) opens the panel, sets its mode and closes it
// before main: the front end is there from the program's first call.
long early_result = -2;

void open_early(int argc, char **argv, char **)
{
    if (argc < 2 || std::strcmp(argv[1], "early-open") != 0)
        return;
    const int fd = open(node, O_RDWR);
    if (fd < 0)
        return;
    int mode = LCD_MODE_BIN;
    early_result = ioctl(fd, LCD_REQ_MODE, &mode) == 0 ? close(fd) : -1;
}

__attribute__((section(".preinit_array"), used)) void (*const early_start)(int, char **, char **) = open_early;

// The descriptor of the open, not close-on-exec, goes on to the program
// that this one becomes, which writes a frame on it and ends without
// closing it.
[[noreturn]] void exec_with_it(const char *self, int fd)
{
    graphics(fd);
    const std::string number = std::to_string(fd);
    execl(self, self, "inherited", number.c_str(), static_cast<char *>(nullptr));
    perror("execl");
    std::exit(1);
}

// ---- What the kernel's own descriptor table keeps ----

// A vforked child closes its copy of the panel's descriptor and puts
// another file over a second copy, while its parent waits: the parent's
// descriptors are its own, and both still write to the panel.
void vfork_closes(int fd)
{
    graphics(fd);
    const int copy = dup(fd);
    const pid_t child = vfork();
    if (child == 0) {
        close(fd);
        dup2(STDERR_FILENO, copy);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    write_bytes(fd, frame.data(), PANEL_FRAME_BYTES);
    write_bytes(copy, frame.data(), PANEL_FRAME_BYTES);
    report(close(copy));
}

// A second open of the panel passed over a socket (SCM_RIGHTS) to the
// process itself, and its first descriptor closed: the one received writes,
// and its close is the open's last.
void passed_over_a_socket(int fd)
{
    graphics(fd);
    int ends[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    const int other = open_panel(O_RDWR);
    char byte = 0;
    iovec part{&byte, 1};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *attached = CMSG_FIRSTHDR(&message);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(attached), &other, sizeof other);
    sendmsg(ends[0], &message, 0);
    close(other);
    std::memset(control, 0, sizeof control);
    int received = -1;
    if (recvmsg(ends[1], &message, 0) == 1 && CMSG_FIRSTHDR(&message))
        std::memcpy(&received, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof received);
    write_bytes(received, frame.data(), PANEL_FRAME_BYTES);
    report(close(received));
}

// Below a descriptor limit of its own, the program's open of the panel
// fails as any open does (EMFILE).
void low_descriptor_limit()
{
    const int lowest_free = dup(STDERR_FILENO);
    close(lowest_free);
    rlimit was{};
    getrlimit(RLIMIT_NOFILE, &was);
    rlimit low = was;
    low.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    setrlimit(RLIMIT_NOFILE, &low);
    const int last = open(node, O_RDWR);
    report(last == lowest_free ? 0 : -1);
    report(open(node, O_RDWR));
    close(last);
    setrlimit(RLIMIT_NOFILE, &was);
}

void *opens_and_closes(void *)
{
    long right = 0;
    for (int i = 0; i < 50; i++) {
        const int fd = open(node, O_RDWR);
        int mode = LCD_MODE_BIN;
        right += fd >= 0 && ioctl(fd, LCD_REQ_MODE, &mode) == 0 && close(fd) == 0;
    }
    return reinterpret_cast<void *>(right);  // NOLINT(performance-no-int-to-ptr)
}

// Two threads open, use and close the panel at once: every open gets its
// own descriptor, and every close is the close of its open.
void threads_opening()
{
    pthread_t a, b;
    pthread_create(&a, nullptr, opens_and_closes, nullptr);
    pthread_create(&b, nullptr, opens_and_closes, nullptr);
    void *right_a = nullptr, *right_b = nullptr;
    pthread_join(a, &right_a);
    pthread_join(b, &right_b);
    report(reinterpret_cast<long>(right_a) + reinterpret_cast<long>(right_b));
}

// Text through the C library's stdio on a copy of the descriptor: fprintf
// writes it when the stream is closed, and that close lets go of a copy.
void stdio_on_the_panel(int fd)
{
    FILE *stream = fdopen(dup(fd), "w");
    std::fprintf(stream, "hello %d\n", 42);
    report(std::fclose(stream));
}

// A stream on an open of its own, closed, and a pipe that takes the same
// number: the pipe is the kernel's, and the open's close was its last.
void stdio_then_a_pipe()
{
    const int fd = open_panel(O_WRONLY);
    FILE *stream = fdopen(fd, "w");
    std::fputs("hi\n", stream);
    std::fclose(stream);
    int ends[2] = {-1, -1};
    report(pipe(ends) == 0 && (ends[0] == fd || ends[1] == fd) ? 0 : -1);
    report(write(ends[1], "abc", 3));
    char back[4];
    report(read(ends[0], back, sizeof back));
}

// A shell's redirection opens the node with O_CREAT|O_TRUNC, puts it on its
// standard output for echo, and puts its own back (a dup2 over the node's).
void shell_redirection() { report(std::system("echo hi > /dev/vesk/lcd0")); }

// An O_PATH descriptor of the node reaches no driver: a request on it is
// refused by the kernel (EBADF), and it is a character device.
void path_only()
{
    const int fd = open(node, O_PATH);
    report(ioctl(fd, LCD_REQ_CLEAR, nullptr));
    struct stat st {};
    report(fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? 0 : -1);
    report(close(fd));
}

// What the kernel says of open flags that a character device does not
// take.
void open_flags()
{
    report(open(node, O_RDWR | O_DIRECTORY));
    report(open(node, O_RDWR | O_CREAT | O_EXCL, 0600));
}

// Access mode 3, which neither reads nor writes: for requests only.
void requests_only_open()
{
    const int requests_only = open(node, 3);
    report(requests_only >= 0 ? 0 : -1);
    write_bytes(requests_only, frame.data(), PANEL_FRAME_BYTES);
    unsigned char byte = 0;
    report(read(requests_only, &byte, 1));
    graphics(requests_only);
    report(close(requests_only));
}

// The node named other ways: past its end, from its folder's descriptor,
// with "." and ".." and repeated slashes, through a link.
void other_paths(const char *self)
{
    report(open("/dev/vesk/lcd0/", O_RDWR));
    const int dev = open("/dev", O_RDONLY | O_DIRECTORY);
    const int from_dev = openat(dev, "vesk/lcd0", O_RDWR);
    report(close(from_dev));
    close(dev);
    report(close(open("//dev/./vesk/../vesk//lcd0", O_RDWR)));
    const std::string link = std::string(self) + ".link-" + std::to_string(getpid());
    symlink(node, link.c_str());
    const int linked = open(link.c_str(), O_RDWR);
    unlink(link.c_str());
    report(close(linked));
}

// The descriptor as the kernel shows it: a character device, readable and
// writable to poll and to epoll, as the driver's poll method says: epoll
// watches it, and has it ready at once with the events asked for that the
// driver gives (not urgent data, nor a hangup).
void stat_and_poll(int fd)
{
    struct stat st {};
    report(fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? 0 : -1);
    const short asked = POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM;
    pollfd p{fd, asked, 0};
    report(poll(&p, 1, 0) == 1 && p.revents == asked ? 0 : -1);
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    const std::uint32_t ready = EPOLLIN | EPOLLOUT | EPOLLRDNORM | EPOLLWRNORM;
    epoll_event watch{};
    watch.events = ready | EPOLLPRI | EPOLLRDHUP;
    report(epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &watch));
    epoll_event got{};
    report(epoll_wait(epoll, &got, 1, 0));
    report(got.events == ready ? 0 : -1);
    close(epoll);
}

// A count past SSIZE_MAX: the kernel refuses it before any driver sees it.
// Its range passes the top of memory on every machine (EFAULT), where one
// of SSIZE_MAX + 1 bytes would not on 32-bit ARM, whose user space of 3
// GiB holds it (the kernel then refuses the count: EINVAL).
void huge_write(int fd)
{
    volatile std::size_t asked = std::numeric_limits<std::size_t>::max();  // so that the compiler sees no overflow
    report(write(fd, frame.data(), asked));
}

// 300 copies of the descriptor (from 100 on), not close-on-exec, go on to
// the program that this one becomes, which writes a frame on the last and
// closes them all, and the first.
constexpr int many_from = 100, many = 300;

[[noreturn]] void exec_with_many(const char *self, int fd)
{
    graphics(fd);
    for (int i = 0; i < many; i++)
        dup2(fd, many_from + i);
    const std::string first = std::to_string(fd);
    execl(self, self, "inherited-many", first.c_str(), static_cast<char *>(nullptr));
    perror("execl");
    std::exit(1);
}

void inherited_many(int first)
{
    write_bytes(many_from + many - 1, frame.data(), PANEL_FRAME_BYTES);
    int closed = close(first) == 0;
    for (int fd = many_from; fd < many_from + many; fd++)
        closed += close(fd) == 0;
    report(closed);
}

// A child that runs the program again with no environment at all, no
// preload among it: its frame and its sleep still reach panel-emu, the
// sleep as the system call it made.
void scrubbed_child(const char *self, int fd)
{
    graphics(fd);
    const pid_t child = fork();
    if (child == 0) {
        const std::string number = std::to_string(fd);
        char *const argv[] = {const_cast<char *>(self), const_cast<char *>("scrubbed"),
                              const_cast<char *>(number.c_str()), nullptr};
        char *const none[] = {nullptr};
        execve(self, argv, none);
        _exit(127);
    }
    int status = -1;
    waitpid(child, &status, 0);
    report(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void scrubbed(int fd)
{
    write_bytes(fd, frame.data(), PANEL_FRAME_BYTES);
    const timespec pause{0, 1'000'000};
    report(syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &pause, nullptr));
}

// The scripted random source, as the kernel's is: it reads wherever it is
// asked to, a readv's segments as one read (one of them empty), seeks to
// nowhere (0), has no mapping and no requests of ours, and takes no write
// opened for reading.
void random_source()
{
    const int fd = open("/dev/urandom", O_RDONLY);
    unsigned char bytes[2];
    report(read(fd, bytes, sizeof bytes));
    report(lseek(fd, 5, SEEK_SET));
    report(pread(fd, bytes, sizeof bytes, 100));
    iovec parts[3] = {{bytes, 1}, {bytes + 1, 0}, {bytes + 1, 1}};
    report(readv(fd, parts, 3));
    void *mapped = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    report(mapped == MAP_FAILED ? -1 : 0);
    report(write(fd, bytes, 1));
    report(ioctl(fd, 0x1234, nullptr));
    report(close(fd));
}

void kernel_keeps(const std::string &name, const char *self, int fd)
{
    if (name == "vfork-close")
        vfork_closes(fd);
    else if (name == "passed")
        passed_over_a_socket(fd);
    else if (name == "low-limit")
        low_descriptor_limit();
    else if (name == "threads-opening")
        threads_opening();
    else if (name == "stdio")
        stdio_on_the_panel(fd);
    else if (name == "stdio-then-pipe")
        stdio_then_a_pipe();
    else if (name == "shell")
        shell_redirection();
    else if (name == "path-only")
        path_only();
    else if (name == "open-flags")
        open_flags();
    else if (name == "requests-only")
        requests_only_open();
    else if (name == "paths")
        other_paths(self);
    else if (name == "stat-and-poll")
        stat_and_poll(fd);
    else if (name == "huge-write")
        huge_write(fd);
    else if (name == "scrubbed-child")
        scrubbed_child(self, fd);
    else if (name == "random-source")
        random_source();
}

// ---- Sleeps and timers ----

void on_signal(int) {}

void catch_alarm()
{
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
}

// sleep(5) cut short by a timer after 2.5 seconds: what it returns is the
// C library's (the whole seconds left: 2). Half a second from a whole one,
// the answer holds whatever the time between the timer's start and the
// sleep's, and the signal's way to the sleeper. It needs no panel, so that
// the same client run without panel-emu gives the C library's own answer.
void interrupted_sleep()
{
    catch_alarm();
    itimerval once{};
    once.it_value = {2, 500'000};
    setitimer(ITIMER_REAL, &once, nullptr);
    report(sleep(5));
}

// The longest sleep there is; the run ends it.
void longest_sleep(int fd)
{
    graphics(fd);
    write_bytes(fd, frame.data(), PANEL_FRAME_BYTES);
    const timespec longest{std::numeric_limits<time_t>::max(), 999'999'999};
    nanosleep(&longest, nullptr);
}

// clock_nanosleep returns its error rather than setting errno.
void report_error(int error)
{
    errno = error;
    report(error ? -1 : 0);
}

// Sleeps that the C library or the kernel refuses: none is recorded.
void refused_sleeps()
{
    const timespec short_one{0, 1000};
    report_error(clock_nanosleep(CLOCK_THREAD_CPUTIME_ID, 0, &short_one, nullptr));
    const timespec too_many{0, 1'000'000'000}, negative{-1, 0};
    report(nanosleep(&too_many, nullptr));
    report(nanosleep(&negative, nullptr));
    // The C library of a 32-bit machine reads a timespec itself (a crash at
    // a wild one), the kernel never but through its copy: a system call.
    report(syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, wild, nullptr));
}

// The program's clock, which --speed runs faster (its monotonic clock is
// the PC's own).
double program_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A timer of `seconds` of the program's time, as alarm or setitimer arms
// it: the whole seconds it took by the program's clock, 0 when it took
// less, and its own number when it took up to twice as long (a late wake).
void timer_takes(long seconds, bool with_alarm)
{
    catch_alarm();
    const double start = program_seconds();
    if (with_alarm) {
        alarm(static_cast<unsigned int>(seconds));
    } else {
        itimerval once{};
        once.it_value.tv_sec = seconds;
        setitimer(ITIMER_REAL, &once, nullptr);
    }
    pause();
    const double took = program_seconds() - start;
    report(took < static_cast<double>(seconds)         ? 0
           : took < 2.0 * static_cast<double>(seconds) ? seconds
                                                       : static_cast<long>(took));
}

void sleeps_and_timers(const std::string &name, int fd)
{
    if (name == "longest-sleep")
        longest_sleep(fd);
    else if (name == "refused-sleeps")
        refused_sleeps();
    else if (name == "alarm")
        timer_takes(3, true);
    else if (name == "setitimer")
        timer_takes(2, false);
}

// ---- Processes ----

// A child that stops for good in the middle of the run: the others go on.
void stopped_child(int fd)
{
    graphics(fd);
    const pid_t child = fork();
    if (child == 0) {
        write_bytes(fd, frame.data(), PANEL_FRAME_BYTES);
        raise(SIGSTOP);
        _exit(0);
    }
    waitpid(child, nullptr, WUNTRACED);
    write_bytes(fd, frame.data(), PANEL_FRAME_BYTES);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A child made by _Fork (no atfork handlers) and one by the raw clone, while
// a thread writes frames: each child writes its own.
void children_of_a_threaded_program(int fd)
{
    graphics(fd);
    pthread_t writer;
    pthread_create(&writer, nullptr, frames_of_a_thread, &fd);
    const pid_t forked = _Fork();
    if (forked == 0)
        _exit(write(fd, frame.data(), PANEL_FRAME_BYTES) == PANEL_FRAME_BYTES ? 0 : 1);
    const long cloned = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (cloned == 0)
        _exit(write(fd, frame.data(), PANEL_FRAME_BYTES) == PANEL_FRAME_BYTES ? 0 : 1);
    for (const long child : {static_cast<long>(forked), cloned}) {
        int status = -1;
        waitpid(static_cast<pid_t>(child), &status, 0);
        report(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    void *whole = nullptr;
    pthread_join(writer, &whole);
    report(reinterpret_cast<long>(whole));
}

// A hello through the tunnel of a preload of another build of panel-emu's.
int send_garbage(const std::string &name)
{
    if (name != "garbage-version")
        return 2;
    tunnel_hello hello{};
    hello.version = htole32(99);
    return pwrite64(-1, &hello, sizeof hello,
                    static_cast<off64_t>(std::uint64_t{TUNNEL_TAG} << 32 | TUNNEL_HELLO)) < 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]).rfind("garbage-", 0) == 0)
        return send_garbage(argv[1]);
    if (argc == 3 && std::string(argv[1]) == "inherited") {
        write_bytes(std::atoi(argv[2]), frame.data(), PANEL_FRAME_BYTES);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "inherited-many") {
        inherited_many(std::atoi(argv[2]));
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "scrubbed") {
        scrubbed(std::atoi(argv[2]));
        return 0;
    }
    // Between the cases of a booted box, which share its one panel: a mark
    // that tells their records apart, written in text mode, the mode a
    // case finds the panel in when it has a run of its own.
    if (argc == 3 && std::string(argv[1]) == "mark") {
        const int fd = open(node, O_WRONLY);
        int mode = LCD_MODE_TEXT;
        const std::size_t length = std::strlen(argv[2]);
        const bool marked = ioctl(fd, LCD_REQ_MODE, &mode) == 0 && write(fd, argv[2], length) == ssize_t(length);
        return close(fd) == 0 && marked ? 0 : 1;
    }
    if (argc == 2 && std::string(argv[1]) == "early-open")
        report(early_result);
    if (argc != 2) {
        std::fprintf(stderr, "usage: rogue_client CASE\n");
        return 2;
    }
    const std::string name = argv[1];
    if (name == "interrupted-sleep")
        interrupted_sleep();
    const int fd = open_panel(O_RDWR);
    if (name == "exec")
        exec_with_it(argv[0], fd);
    if (name == "inherit-300")
        exec_with_many(argv[0], fd);
    malformed_requests(name, fd);
    unreadable_memory(name, fd);
    refused_calls(name, fd);
    kernel_keeps(name, argv[0], fd);
    sleeps_and_timers(name, fd);
    if (name == "fork")
        shared_after_fork(fd);
    else if (name == "many-descriptors")
        many_descriptors();
    else if (name == "duplicates")
        duplicates(fd);
    else if (name == "threads")
        threads(fd);
    else if (name == "signal-in-request")
        signal_in_request(fd);
    else if (name == "clone")
        cloned(fd);
    else if (name == "vfork")
        vforked(fd);
    else if (name == "daemon")
        daemonised(fd);
    else if (name == "stopped-child")
        stopped_child(fd);
    else if (name == "threaded-children")
        children_of_a_threaded_program(fd);
    // The panel still takes a proper frame.
    graphics(fd);
    write_bytes(fd, frame.data(), PANEL_FRAME_BYTES);
    close(fd);
    return 0;
}
