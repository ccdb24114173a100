// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The feed of a trace read back, at its own pace (or `speed` times as
// fast) when it is shown live, and at once when it only feeds files. The
// trace may be a pipe, read as its lines come: while its next line has not
// come, the run loop waits on the pipe with all else (the view, its clock,
// the signals), and each line is played as soon as it is whole.
#pragma once

#include "feed.h"
#include "input_file.h"
#include "trace.h"

#include <filesystem>
#include <istream>
#include <optional>

namespace emu::cli {

class ReplayFeed : public Feed {
public:
    ReplayFeed(const std::filesystem::path &file, bool paced, double speed, std::optional<double> seconds);
    bool next(std::vector<Event> &events) override;
    // The pipe, while its next line has not come.
    std::vector<int> descriptors() const override;
    // Paced, the time of the next event (or of the cut); at once when the
    // replay only feeds files; none while only the pipe can tell.
    std::optional<std::chrono::steady_clock::time_point> due() const override;
    void stop() override;
    void stop_complete() override { over_ = true; }
    std::chrono::nanoseconds now() const override;
    std::optional<std::chrono::nanoseconds> end() const override { return end_; }
    int status() const override { return interrupted_ ? 130 : 0; }
    std::string name() const override { return file_.path().filename().string(); }
    // Frame writes whose lines have no frame= (a trace that --trace
    // printed): the pictures have nothing to show for them.
    std::size_t frames_without_bytes() const { return frames_without_bytes_; }
    const std::filesystem::path &path() const { return file_.path(); }

private:
    std::optional<Event> read();
    // When the replay comes to `at` of the trace's time; none when that is
    // further off than the clock can count to.
    std::optional<std::chrono::steady_clock::time_point> moment(std::chrono::nanoseconds at) const;
    // Whether the replay has come to `at` of the trace's time.
    bool come_to(std::chrono::nanoseconds at) const { return !paced_ || at <= now(); }

    InputFile file_;
    std::istream in_;
    TraceReader reader_;
    bool paced_;
    double speed_;
    std::optional<std::chrono::nanoseconds> cut_, end_;
    std::optional<Event> pending_;
    std::chrono::nanoseconds shown_{};
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    bool over_ = false, interrupted_ = false;
    bool waiting_ = false;  // for the pipe's next line
    std::size_t frames_without_bytes_ = 0;
};

}  // namespace emu::cli
