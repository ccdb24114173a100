// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The feed of a program run on the emulated panel: its session, the end
// that --seconds or an interrupt gives it, and what it said meanwhile.
#pragma once

#include "feed.h"
#include "options.h"
#include "session.h"

#include <optional>
#include <string>

namespace emu::cli {

// The session's options from the command line's: the faults, the random
// source and the program's clock.
void prepare_program(Settings &settings);

// A program named without a slash is looked up on PATH, as a shell would:
// the first regular file there that may be run.
std::optional<std::string> find_program(const std::string &name);

// "ended with status 1", "was killed by SIGSEGV (Segmentation fault)".
std::string how_it_ended(const ExitStatus &status);

class ProgramFeed : public Feed {
public:
    // Starts the program.
    ProgramFeed(Options options, std::optional<double> seconds, std::string name);
    bool next(std::vector<Event> &events) override;
    std::vector<int> descriptors() const override { return {session_.ready_fd(), session_.exit_fd()}; }
    std::optional<std::chrono::steady_clock::time_point> due() const override { return end_at_; }
    void stop() override;
    void stop_complete() override;
    std::chrono::nanoseconds now() const override { return session_.elapsed(); }
    int status() const override { return status_.value_or(0); }
    std::string name() const override { return name_; }
    // How the program ended, and when, as its record tells it.
    std::optional<ExitStatus> ended() const { return ended_; }
    // Whether panel-emu ended it, at --seconds or on an interrupt; not a
    // program that ended by itself with that status (sh -c 'exit 124').
    bool ended_at_seconds() const { return stopped_ == Stop::seconds; }
    bool ended_on_interrupt() const { return stopped_ == Stop::interrupt; }
    std::chrono::nanoseconds ended_at() const { return ended_ ? ended_at_ : session_.elapsed(); }
    // The program's own output, held back while the view had the terminal,
    // a chunk at a time: a Ctrl-C (another one, after the one that may
    // have ended the run) drops the rest.
    void pass_on_output() const;

private:
    void tell_dropped(int stream, std::uint64_t more) const;

    Session session_;
    std::optional<std::chrono::steady_clock::time_point> end_at_;  // that --seconds sets
    std::string name_;
    std::optional<int> status_;
    enum class Stop { none, seconds, interrupt, complete } stopped_ = Stop::none;
    std::optional<ExitStatus> ended_;
    std::chrono::nanoseconds ended_at_{};
};

}  // namespace emu::cli
