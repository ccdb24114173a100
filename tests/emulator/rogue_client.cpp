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

#include <sys/socket.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        graphics(fd);
        // One driver write a segment, the second refused for its length.
        iovec parts[2] = {{frame.data(), PANEL_FRAME_BYTES}, {frame.data(), 3}};
        report(writev(fd, parts, 2));
        iovec halves[2] = {{frame.data(), 480}, {frame.data() + 480, 480}};
        report(writev(fd, halves, 2));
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
    if (argc == 2 && std::string(argv[1]) == "early-open")
        report(early_result);
    if (argc != 2) {
        std::fprintf(stderr, "usage: rogue_client CASE\n");
        return 2;
    }
    const std::string name = argv[1];
    const int fd = open_panel(O_RDWR);
    if (name == "exec")
        exec_with_it(argv[0], fd);
    malformed_requests(name, fd);
    unreadable_memory(name, fd);
    refused_calls(name, fd);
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
    // The panel still takes a proper frame.
    graphics(fd);
    write_bytes(fd, frame.data(), PANEL_FRAME_BYTES);
    close(fd);
    return 0;
}
