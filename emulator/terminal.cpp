// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace emu {

LiveView::LiveView(std::FILE *out) : out_(out)
{
    // The alternate screen keeps the user's scrollback as it was; the
    // cursor is hidden while the view owns the terminal.
    std::fputs("\x1b[?1049h\x1b[?25l\x1b[2J", out_);
    std::fflush(out_);
}

LiveView::~LiveView()
{
    std::fputs("\x1b[?25h\x1b[?1049l", out_);
    std::fflush(out_);
}

TerminalSize LiveView::size() const
{
    winsize ws{};
    if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
        return {ws.ws_col, ws.ws_row};
    return {};
}

void LiveView::draw(const std::vector<std::string> &lines, const std::string &status)
{
    const TerminalSize now = size();
    std::string out;
    if (now != size_) {
        // A resized terminal may hold anything: start from a clear screen.
        out += "\x1b[2J";
        shown_.assign(static_cast<std::size_t>(now.lines), std::string());
        size_ = now;
    }
    std::vector<std::string> screen(static_cast<std::size_t>(now.lines));
    for (std::size_t i = 0; i + 1 < screen.size() && i < lines.size(); i++)
        screen[i] = first_columns(lines[i], now.columns);
    screen.back() = first_columns(status, now.columns);
    for (std::size_t i = 0; i < screen.size(); i++) {
        if (screen[i] == shown_[i])
            continue;
        // Erased first: erasing after a line that fills the width would
        // take its last character on some terminals.
        out += "\x1b[" + std::to_string(i + 1) + ";1H\x1b[K" + screen[i];
        shown_[i] = screen[i];
    }
    if (out.empty())
        return;
    std::fwrite(out.data(), 1, out.size(), out_);
    std::fflush(out_);
}

std::string first_columns(const std::string &line, int columns)
{
    int seen = 0;
    for (std::size_t i = 0; i < line.size(); i++) {
        // A byte 10xxxxxx continues a character; any other starts one.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && seen++ == columns)
            return line.substr(0, i);
    }
    return line;
}

}  // namespace emu
