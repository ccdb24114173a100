// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A client of the panel that sends what no program of ours sends: unknown
// requests, arguments at null or wild addresses, frames of the wrong
// length, text in graphics mode. Run on the emulated panel by
// robustness_test.cpp:
//   rogue_client CASE
// It prints one line for each call, "<result> <errno name>", and ends with
// a well-formed mode request and frame, to show that the panel still works.
#include "panel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An address that nothing is mapped at.
void *const wild = reinterpret_cast<void *>(std::uintptr_t{0xdead0000});  // NOLINT(performance-no-int-to-ptr)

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

void run_case(const std::string &name, int fd)
{
    std::vector<unsigned char> frame(4096, 0x55);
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
    } else if (name == "null-mode") {
        request(fd, LCD_REQ_MODE, nullptr);
    } else if (name == "wild-mode") {
        request(fd, LCD_REQ_MODE, wild);
    } else if (name == "null-pixel") {
        graphics(fd);
        request(fd, LCD_REQ_PIXEL, nullptr);
    } else if (name == "null-frame") {
        graphics(fd);
        write_bytes(fd, nullptr, PANEL_FRAME_BYTES);
    } else if (name == "wild-frame") {
        graphics(fd);
        write_bytes(fd, wild, PANEL_FRAME_BYTES);
    } else {
        std::fprintf(stderr, "rogue_client: unknown case %s\n", name.c_str());
        std::exit(2);
    }
    // The panel still takes a proper frame.
    graphics(fd);
    write_bytes(fd, frame.data(), PANEL_FRAME_BYTES);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: rogue_client CASE\n");
        return 2;
    }
    const int fd = open("/dev/vesk/lcd0", O_RDWR);
    if (fd < 0) {
        perror("open(/dev/vesk/lcd0)");
        return 1;
    }
    run_case(argv[1], fd);
    close(fd);
    return 0;
}
