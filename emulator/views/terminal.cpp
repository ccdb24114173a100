// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace emu {

namespace {

// Set by the signal handlers, acted on by the next draw: the handlers may
// run on any of the process's threads, while only the thread that draws
// may touch the terminal.
volatile sig_atomic_t stop_asked = 0;  // Ctrl-Z (SIGTSTP)
volatile sig_atomic_t continued = 0;   // SIGCONT: the terminal may hold anything
int wake = -1;                         // the view's eventfd

// The view is to be drawn again, now.
void wake_the_view()
{
    const int saved = errno;
    const std::uint64_t one = 1;
    ssize_t told = write(wake, &one, sizeof one);
    (void)told;
    errno = saved;
}

void on_stop(int)
{
    stop_asked = 1;
    wake_the_view();
}
void on_continue(int)
{
    continued = 1;
    wake_the_view();
}
void on_resize(int) { wake_the_view(); }

void catch_signal(int signal, void (*handler)(int), struct sigaction *old)
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(signal, &sa, old);
}

}  // namespace

LiveView::LiveView(std::FILE *out) : out_(out)
{
    // One for the process, never closed: a handler that runs on another
    // thread as a view goes writes to it still, and to nothing else.
    if (wake < 0)
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
    wake_ = wake;
    stop_asked = 0;
    continued = 0;
    catch_signal(SIGTSTP, on_stop, &old_stop_);
    catch_signal(SIGCONT, on_continue, &old_continue_);
    catch_signal(SIGWINCH, on_resize, &old_resize_);
    take();
}

LiveView::~LiveView()
{
    give_back();
    sigaction(SIGTSTP, &old_stop_, nullptr);
    sigaction(SIGCONT, &old_continue_, nullptr);
    sigaction(SIGWINCH, &old_resize_, nullptr);
    // A Ctrl-Z that came after the last draw still stops panel-emu.
    if (stop_asked)
        raise(SIGTSTP);
}

void LiveView::take()
{
    // The alternate screen keeps the user's scrollback as it was; the
    // cursor is hidden while the view owns the terminal.
    std::fputs("\x1b[?1049h\x1b[?25l\x1b[2J", out_);
    std::fflush(out_);
    taken_ = true;
    size_ = {0, 0};  // the next draw sends everything
}

void LiveView::give_back()
{
    if (!taken_)
        return;
    std::fputs("\x1b[?25h\x1b[?1049l", out_);
    std::fflush(out_);
    taken_ = false;
}

void LiveView::stop()
{
    stop_asked = 0;
    give_back();
    // Stopped as Ctrl-Z stops any program, so that the shell sees the job
    // stop; the view's own handler comes back once panel-emu continues.
    struct sigaction ours {};
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &default_action, &ours);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
}

bool LiveView::in_foreground() const
{
    // Anything but a terminal (a file, a pipe) counts as the foreground.
    const pid_t group = tcgetpgrp(fileno(out_));
    return group < 0 || group == getpgrp();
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
    std::uint64_t woken = 0;
    ssize_t drained = read(wake_, &woken, sizeof woken);
    (void)drained;
    if (stop_asked)
        stop();
    // In the background (after Ctrl-Z and bg) the terminal is the shell's;
    // a continue in the foreground (fg) gives it back to the view.
    if (!in_foreground())
        return;
    if (continued || !taken_) {
        continued = 0;
        take();
    }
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
