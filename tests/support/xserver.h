// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A virtual X server (Xvfb) of the test's own, for the tests of the
// window: started on a display number that no other server holds, ended
// with the object; and what a window manager would send a window.
#pragma once

#include <sys/types.h>

#include <string>

class XServer {
public:
    // Starts the server and waits until it takes clients; fails the test
    // (and leaves number() at -1) when it does not start.
    XServer();
    ~XServer() { stop(); }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    int number() const { return number_; }
    std::string display() const { return ":" + std::to_string(number_); }
    pid_t pid() const { return pid_; }
    // The socket that clients of the display connect to.
    std::string socket_file() const;

    // Ends the server and waits until it is gone.
    void stop();

private:
    void start();

    pid_t pid_ = -1;
    int number_ = -1;
};

// Whether a client can open the display.
bool display_answers(const std::string &display);

// Asks the window to close as a window manager's close button does (a
// WM_DELETE_WINDOW message); false when the display cannot be reached.
bool ask_window_to_close(const std::string &display, unsigned long window);
