// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The live view: the panel and a status line on the terminal's alternate
// screen, redrawn in place. Only the lines that changed since the last
// draw are sent, so that the view stays light over SSH and in tmux.
#pragma once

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
    // Takes the terminal at `out` over until the view is destroyed.
    explicit LiveView(std::FILE *out);
    ~LiveView();
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;

    // The terminal's size now (80 x 24 when it does not tell).
    TerminalSize size() const;
    // Shows the lines from the top and the status on the last line; each
    // is cut to the terminal's width so that nothing wraps or scrolls.
    void draw(const std::vector<std::string> &lines, const std::string &status);

private:
    std::FILE *out_;
    TerminalSize size_{0, 0};
    std::vector<std::string> shown_;  // what each line of the screen holds
};

// The first `columns` characters of a UTF-8 line (each character one
// column wide, as block and braille characters are).
std::string first_columns(const std::string &line, int columns);

}  // namespace emu
