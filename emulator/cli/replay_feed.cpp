// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "replay_feed.h"

#include "names.h"

#include <algorithm>
#include <stdexcept>

namespace emu::cli {

ReplayFeed::ReplayFeed(const std::filesystem::path &file, bool paced, double speed, std::optional<double> seconds)
    : file_(file, "--replay", InputFile::Kind::regular_or_pipe), in_(&file_), reader_(in_), paced_(paced),
      speed_(speed)
{
    if (seconds)
        cut_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*seconds));
}

bool ReplayFeed::next(std::vector<Event> &events)
{
    events.clear();
    waiting_ = false;
    while (!over_) {
        // A pipe's next line is waited for by the run loop, never here.
        if (!pending_ && file_.pipe() && !reader_.ready()) {
            waiting_ = true;
            // Shown live, the replay lasts until the cut, lines or none.
            if (paced_ && cut_ && come_to(*cut_)) {
                over_ = true;
                end_ = cut_;
            }
            break;
        }
        if (!pending_)
            pending_ = read();
        if (!pending_) {
            over_ = true;
            break;
        }
        if (cut_ && pending_->at > *cut_) {
            // Shown live, the replay lasts until the cut, as a run
            // lasts until --seconds.
            if (!come_to(*cut_))
                break;
            over_ = true;
            end_ = cut_;
            break;
        }
        if (!come_to(pending_->at))
            break;
        shown_ = pending_->at;
        // A write that went through has its bytes in a trace file.
        if (pending_->kind == EventKind::write && pending_->length == PANEL_FRAME_BYTES &&
            pending_->reply.result > 0 && pending_->data.empty())
            frames_without_bytes_++;
        events.push_back(std::move(*pending_));
        pending_.reset();
        if (!paced_ && events.size() >= 4096)
            break;
    }
    return !over_;
}

std::vector<int> ReplayFeed::descriptors() const
{
    if (waiting_)
        return {file_.descriptor()};
    return {};
}

std::optional<std::chrono::steady_clock::time_point> ReplayFeed::due() const
{
    if (waiting_)
        return paced_ && cut_ ? moment(*cut_) : std::nullopt;
    if (!paced_ || !pending_)
        return std::chrono::steady_clock::now();
    return moment(cut_ ? std::min(pending_->at, *cut_) : pending_->at);
}

// A trace's times go up to some 292 years, and --speed slows them down a
// thousandfold: a moment more than about thirty years off, past any run
// (--seconds), is taken as one that never comes.
constexpr double farthest_moment_ns = 1e18;

std::optional<std::chrono::steady_clock::time_point> ReplayFeed::moment(std::chrono::nanoseconds at) const
{
    const double offset = static_cast<double>(at.count()) / speed_;
    if (offset > farthest_moment_ns)
        return std::nullopt;
    // Rounded up, so that now() has come to `at` then.
    return started_ +
           std::chrono::ceil<std::chrono::steady_clock::duration>(
               std::chrono::duration<double, std::nano>(offset)) +
           std::chrono::nanoseconds(1);
}

void ReplayFeed::stop()
{
    over_ = true;
    interrupted_ = true;
}

std::chrono::nanoseconds ReplayFeed::now() const
{
    if (!paced_)
        return shown_;
    return std::chrono::duration_cast<std::chrono::nanoseconds>((std::chrono::steady_clock::now() - started_) *
                                                                speed_);
}

std::optional<Event> ReplayFeed::read()
{
    try {
        return reader_.next();
    } catch (const TraceError &e) {
        throw std::runtime_error(shown_name(file_.path().string()) + ": " + e.what());
    } catch (const std::runtime_error &) {
        // A pipe's writer waited for until an interrupt came: the replay
        // ends there, as an interrupted run does.
        if (!file_.gave_up())
            throw;
        interrupted_ = true;
        return std::nullopt;
    }
}

}  // namespace emu::cli
