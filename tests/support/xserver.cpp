// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "xserver.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// Starts Xvfb as a child, learns its display number through a pipe and ends it again; two helpers
// act as clients of a display. The work sits in start() because gtest's ASSERT macros return from
// the function they are in, which a constructor does not allow. A pid_ above 0 means there is a
// child for stop() to end.
XServer::XServer() { start(); }

void XServer::start()
{
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
        // The server writes the number of the display it took, once it
        // takes clients, to the descriptor -displayfd names.
        const int fd = fcntl(ready[1], F_DUPFD, 3);  // without close-on-exec
        const std::string fd_text = std::to_string(fd);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(XVFB_PROGRAM, XVFB_PROGRAM, "-displayfd", fd_text.c_str(), "-nolisten", "tcp", "-screen", "0",
              "1280x1024x24", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Were the parent's copy left open, a server that dies early would never bring the read below
    // to end of file.
    close(ready[1]);
    std::string answer;
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    // The 20 seconds apply to each byte, not to the whole answer.
    while (answer.find('\n') == std::string::npos && poll(&p, 1, 20'000) == 1 && read(ready[0], &c, 1) == 1)
        answer += c;
    close(ready[0]);
    ASSERT_NE(answer.find('\n'), std::string::npos) << XVFB_PROGRAM << " did not start";
    number_ = std::atoi(answer.c_str());
}

std::string XServer::socket_file() const { return "/tmp/.X11-unix/X" + std::to_string(number_); }

void XServer::stop()
{
    // Lets the destructor follow an explicit stop(), and keeps the -1 of a failed fork from kill,
    // which would signal every process it may.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

bool display_answers(const std::string &display)
{
    ::Display *x = XOpenDisplay(display.c_str());
    if (x)
        XCloseDisplay(x);
    return x != nullptr;
}

bool ask_window_to_close(const std::string &display, unsigned long window)
{
    ::Display *x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask, the event goes to the client that created the window; true does not mean
    // that the window has closed.
    const bool sent = XSendEvent(x, window, False, NoEventMask, &event) != 0;
    XCloseDisplay(x);  // sends what is queued
    return sent;
}
