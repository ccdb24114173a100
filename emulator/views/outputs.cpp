// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "outputs.h"

#include "trace.h"

#include <unistd.h>

#include <algorithm>

namespace emu {

namespace {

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
    if (settings_.text)
        text_file_ = std::make_unique<OutputFile>(*settings_.text);
    if (settings_.picture_at && *settings_.picture_at < std::chrono::nanoseconds::zero())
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
    keep_for_picture(e);
    const Mode before = now_.state().mode;
    now_.apply(e);
    if (writes_a_frame(e, before))
        count_frame_write(e);
    if (film_)
        film_->show(e.at, picture());
    if (is_request(e)) {
        requests_++;
        recent_requests_.add(e.at);
        last_request_at_ = e.at;
    }
    if (e.kind == EventKind::exit)
        exit_at_ = e.at;
    last_at_ = e.at;
}

void Outputs::keep_for_picture(const Event &e)
{
    if (!wants_pictures() || !settings_.picture_at)
        return;
    const std::chrono::nanoseconds at = *settings_.picture_at;
    if (!lagging_) {
        // The panel as it was at T, taken before the first event after it.
        if (!picture_ && e.at > at)
            picture_ = picture();
        return;
    }
    window_.push_back(e);
    while (!window_.empty() && window_.front().at <= e.at + at) {
        lagging_->apply(window_.front());
        window_.pop_front();
    }
}

// A frame write, for the status line and for --frame: the panel right
// after it, as the write left it (the new frame, or the one before when the
// write was refused or cut short).
void Outputs::count_frame_write(const Event &e)
{
    frame_writes_++;
    recent_frames_.add(e.at);
    last_frame_at_ = e.at;
    if (!wants_pictures() || !settings_.picture_frame)
        return;
    const long long n = *settings_.picture_frame;
    if (n > 0 && frame_writes_ == static_cast<std::size_t>(n))
        picture_ = picture();
    if (n < 0) {
        last_frames_.push_back(picture());
        if (last_frames_.size() > static_cast<std::size_t>(-n))
            last_frames_.pop_front();
    }
}

bool Outputs::complete() const
{
    return wants_pictures() && settings_.picture_frame && *settings_.picture_frame > 0 && picture_ &&
           !trace_out_ && !trace_file_ && !gif_;
}

// The pictures' moment, once the run is over at end_; none when it was a
// frame that never came.
std::optional<Frame> Outputs::picture_then() const
{
    if (settings_.picture_frame) {
        const long long n = *settings_.picture_frame;
        if (n > 0)
            return picture_;
        if (last_frames_.size() == static_cast<std::size_t>(-n))
            return last_frames_.front();
        return std::nullopt;
    }
    if (lagging_) {
        Replay then_ = *lagging_;
        const std::chrono::nanoseconds then =
            std::max(end_ + *settings_.picture_at, std::chrono::nanoseconds::zero());
        for (auto e = window_.begin(); e != window_.end() && e->at <= then; ++e)
            then_.apply(*e);
        return shown(then_.state(), font_);
    }
    return picture_.value_or(picture());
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
    end_ = std::max(end_given.value_or(exit_at_.value_or(last_at_)), last_at_);
    if (trace_out_)
        trace_out_->commit();
    if (trace_file_)
        trace_file_->commit();
    if (wants_pictures()) {
        // A frame that never came has no picture: none is written rather
        // than another one, and what was there stays.
        const std::optional<Frame> then = picture_then();
        pictures_missing_ = !then;
        if (png_file_ && then)
            write_png(*png_file_, *then, settings_.scale);
        if (text_file_ && then)
            write_text_picture(*text_file_, *then);
    }
    if (gif_) {
        film_->finish(end_);
        gif_->finish();
        gif_file_->commit();
    }
}

}  // namespace emu
