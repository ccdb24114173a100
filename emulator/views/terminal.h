// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The live view: the panel and a status line on the terminal's alternate
// screen, redrawn in place. Only the lines that changed since the last
// draw are sent, so that the view stays light over SSH and in tmux.
//
// The view behaves as a terminal program should under job control: Ctrl-Z
// gives the terminal back (the main screen, the cursor) before panel-emu
// stops, and once it is continued in the foreground the view takes the
// terminal again and draws all of it anew; while it runs in the background
// it draws nothing. A resize is drawn at once.
#pragma once

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

namespace emu {

struct TerminalSize {
    int columns = 80;
    int lines = 24;
    bool operator==(const TerminalSize &) const = default;
};

class LiveView {
public:
    // Takes the terminal at `out` over until the view is destroyed. One
    // view at a time: it catches SIGTSTP, SIGCONT and SIGWINCH while it
    // lives.
    explicit LiveView(std::FILE *out);
    ~LiveView();
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;

    // The terminal's size now (80 x 24 when it does not tell).
    TerminalSize size() const;
    // Shows the lines from the top and the status on the last line; each
    // is cut to the terminal's width so that nothing wraps or scrolls.
    // A stop asked for since the last draw (Ctrl-Z) happens here.
    void draw(const std::vector<std::string> &lines, const std::string &status);
    // Readable from when one of its signals comes until the next draw:
    // the view is to be drawn again.
    int wake_fd() const { return wake_; }

private:
    void take();
    void give_back();
    void stop();
    bool in_foreground() const;

    std::FILE *out_;
    bool taken_ = false;  // the alternate screen is on and the cursor hidden
    TerminalSize size_{0, 0};
    std::vector<std::string> shown_;  // what each line of the screen holds
    int wake_ = -1;                   // an eventfd
    struct sigaction old_stop_ {};
    struct sigaction old_continue_ {};
    struct sigaction old_resize_ {};
};

// The first `columns` characters of a UTF-8 line (each character one
// column wide, as block and braille characters are).
std::string first_columns(const std::string &line, int columns);

}  // namespace emu
