// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "outputs.h"

#include "trace.h"

#include <unistd.h>

#include <algorithm>

namespace emu {

namespace {

bool is_frame(const Event &e) { return e.kind == EventKind::write && e.length == PANEL_FRAME_BYTES; }

void trace_line(OutputFile &file, const Event &e, bool frames)
{
    file.write(format_event(e, frames));
    file.write("\n");
}

}  // namespace

namespace {

// Events per second from how many came in a stretch and how long it took
// from the first to the last. A burst (a program's start-up requests, a
// few microseconds apart) is no rate, nor is a single event: 0 unless they
// span a quarter of a second at least.
double rate(std::uint64_t events, std::chrono::nanoseconds first, std::chrono::nanoseconds last)
{
    if (events < 2 || last - first < std::chrono::milliseconds(250))
        return 0;
    return static_cast<double>(events - 1) / std::chrono::duration<double>(last - first).count();
}

}  // namespace

void RecentCount::add(std::chrono::nanoseconds at)
{
    const long long t = at / tenth;
    Slot &slot = slots_[static_cast<std::size_t>(t % static_cast<long long>(slots_.size()))];
    if (slot.tenth != t)
        slot = Slot{t, 0, at, at};
    slot.count++;
    slot.last = at;
}

double RecentCount::per_second(std::chrono::nanoseconds now) const
{
    const long long t = now / tenth;
    std::uint64_t events = 0;
    std::chrono::nanoseconds first = std::chrono::nanoseconds::max(), last = std::chrono::nanoseconds::min();
    for (const Slot &slot : slots_)
        if (slot.count && slot.tenth > t - static_cast<long long>(slots_.size()) && slot.tenth <= t) {
            events += slot.count;
            first = std::min(first, slot.first);
            last = std::max(last, slot.last);
        }
    return rate(events, first, last);
}

Outputs::Outputs(const OutputSettings &settings, const Font &font)
    : settings_(settings), font_(font), now_(font.grid())
{
    if (settings_.trace)
        trace_out_ = std::make_unique<OutputFile>(STDOUT_FILENO, "standard output");
    if (settings_.trace_file)
        trace_file_ = std::make_unique<OutputFile>(*settings_.trace_file);
    if (settings_.png)
        png_file_ = std::make_unique<OutputFile>(*settings_.png);
    if (settings_.png_at && *settings_.png_at < std::chrono::nanoseconds::zero())
        lagging_.emplace(font.grid());
    if (settings_.gif) {
        gif_file_ = std::make_unique<OutputFile>(*settings_.gif);
        gif_ = std::make_unique<GifStream>(*gif_file_, settings_.scale);
        film_ = std::make_unique<FilmMaker>(
            settings_.gif_shortest, picture(),
            [this](const Still &still, std::chrono::nanoseconds until) { gif_->add(still, until); });
    }
}

Outputs::~Outputs() = default;

void Outputs::take(const Event &e)
{
    if (trace_out_)
        trace_line(*trace_out_, e, false);
    if (trace_file_)
        trace_line(*trace_file_, e, true);
    keep_for_png(e);
    now_.apply(e);
    if (film_)
        film_->show(e.at, picture());
    if (is_request(e)) {
        requests_++;
        recent_requests_.add(e.at);
        last_request_at_ = e.at;
    }
    if (is_frame(e)) {
        frames_.push_back(e.at);
        while (frames_.front() <= e.at - std::chrono::seconds(1))
            frames_.pop_front();
        last_frame_at_ = e.at;
    }
    if (e.kind == EventKind::exit)
        exit_at_ = e.at;
    last_at_ = e.at;
}

void Outputs::keep_for_png(const Event &e)
{
    if (!png_file_ || !settings_.png_at)
        return;
    const std::chrono::nanoseconds at = *settings_.png_at;
    if (!lagging_) {
        // The panel as it was at T, taken before the first event after it.
        if (!png_picture_ && e.at > at)
            png_picture_ = picture();
        return;
    }
    window_.push_back(e);
    while (!window_.empty() && window_.front().at <= e.at + at) {
        lagging_->apply(window_.front());
        window_.pop_front();
    }
}

void Outputs::flush()
{
    if (trace_out_)
        trace_out_->flush();
    if (trace_file_)
        trace_file_->flush();
}

void Outputs::finish(std::optional<std::chrono::nanoseconds> end_given)
{
    if (finished_)
        return;
    finished_ = true;
    const std::chrono::nanoseconds end = std::max(end_given.value_or(exit_at_.value_or(last_at_)), last_at_);
    if (trace_out_)
        trace_out_->commit();
    if (trace_file_)
        trace_file_->commit();
    if (png_file_) {
        Frame shown_then = picture();
        if (lagging_) {
            const std::chrono::nanoseconds then =
                std::max(end + *settings_.png_at, std::chrono::nanoseconds::zero());
            for (auto e = window_.begin(); e != window_.end() && e->at <= then; ++e)
                lagging_->apply(*e);
            shown_then = shown(lagging_->state(), font_);
        } else if (png_picture_) {
            shown_then = *png_picture_;
        }
        write_png(*png_file_, shown_then, settings_.scale);
    }
    if (gif_) {
        film_->finish(end);
        gif_->finish();
        gif_file_->commit();
    }
}

double Outputs::frame_rate(std::chrono::nanoseconds now) const
{
    std::uint64_t frames = 0;
    std::chrono::nanoseconds first{}, last{};
    for (std::chrono::nanoseconds at : frames_)
        if (at > now - std::chrono::seconds(1) && at <= now) {
            first = frames++ ? first : at;
            last = at;
        }
    return rate(frames, first, last);
}

}  // namespace emu
