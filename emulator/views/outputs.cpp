// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "outputs.h"

#include "trace.h"

#include <unistd.h>

#include <algorithm>

namespace emu {

namespace {

// Carries the events of one run into whichever outputs the settings ask for. Each event goes
// through take(), which traces it, lets the PNG's bookkeeping see it, and only then applies it to
// now_, the replay that picture() draws from. The film maker gets the picture after each event and
// hands settled stills to the GIF stream. finish() fixes the end of the run, makes what pictures
// remain and commits the files.
bool is_frame(const Event &e) { return e.kind == EventKind::write && e.length == PANEL_FRAME_BYTES; }

void trace_line(OutputFile &file, const Event &e, bool frames)
{
    file.write(format_event(e, frames));
    file.write("\n");
}

}  // namespace

Outputs::Outputs(const OutputSettings &settings, const Font &font)
    : settings_(settings), font_(font), now_(font.grid())
{
    if (settings_.trace)
        trace_out_ = std::make_unique<OutputFile>(STDOUT_FILENO, "standard output");
    if (settings_.trace_file)
        trace_file_ = std::make_unique<OutputFile>(*settings_.trace_file);
    if (settings_.png)
        png_file_ = std::make_unique<OutputFile>(*settings_.png);
    // A time before the end cannot be placed until the end is known, so a second replay trails the
    // run by that much.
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
    // Before now_ takes the event, since the PNG may need the panel as it was until then.
    keep_for_png(e);
    now_.apply(e);
    if (film_)
        film_->show(e.at, picture());
    requests_ += is_request(e);
    if (is_frame(e)) {
        frames_.push_back(e.at);
        // Needs no check for empty: the time just pushed is later than the limit and stops the
        // loop.
        while (frames_.front() <= e.at - std::chrono::seconds(1))
            frames_.pop_front();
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
    // `at` is negative here: with -5 s, an event at 12 s lets through those up to 7 s, and the
    // later ones wait.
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
    // A given end wins over the exit, and the exit over the last event, but the end is never
    // earlier than the last event.
    const std::chrono::nanoseconds end = std::max(end_given.value_or(exit_at_.value_or(last_at_)), last_at_);
    if (trace_out_)
        trace_out_->commit();
    if (trace_file_)
        trace_file_->commit();
    if (png_file_) {
        // Stands when no time was given, or when no event came after the time asked for.
        Frame shown_then = picture();
        if (lagging_) {
            // A run of 3 s asked for 5 s before its end gives the panel at 0, not at -2 s.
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
        // Hands over the stills still held, so it must come before the GIF is ended.
        film_->finish(end);
        gif_->finish();
        gif_file_->commit();
    }
}

double Outputs::frame_rate(std::chrono::nanoseconds now) const
{
    // Ten frames in a run of 0.5 s so far make 20 a second, not 10.
    const std::chrono::nanoseconds window = std::min<std::chrono::nanoseconds>(now, std::chrono::seconds(1));
    if (window <= std::chrono::nanoseconds::zero())
        return 0;
    const auto frames = std::count_if(frames_.begin(), frames_.end(),
                                      [&](std::chrono::nanoseconds at) { return at > now - window && at <= now; });
    return static_cast<double>(frames) / std::chrono::duration<double>(window).count();
}

}  // namespace emu
