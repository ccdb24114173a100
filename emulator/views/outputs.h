// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// What panel-emu keeps of a run, taken event by event as the run goes
// (from a program on the emulated panel, or from a trace read back): the
// trace lines, the panel as the record has it, the picture for --png and
// the frames of --gif. It keeps what these need and no more, so that a run
// of days holds its memory: the picture at a time into the run is taken as
// that time passes, one at a time before the end needs only the events of
// that last stretch, and the GIF is written still by still.
#pragma once

#include "font.h"
#include "images.h"
#include "output_file.h"
#include "recording.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

namespace emu {

struct OutputSettings {
    bool trace = false;  // each event as a line on standard output
    std::optional<std::filesystem::path> trace_file, png, gif;
    // The moment of the PNG: seconds into the run, or before its end when
    // negative; its end when not given.
    std::optional<std::chrono::nanoseconds> png_at;
    int scale = 4;
    // Changes closer together than this make one picture of a GIF.
    std::chrono::nanoseconds gif_shortest = std::chrono::milliseconds(20);
};

class Outputs {
public:
    // Opens every output file, so that a path that cannot be written is
    // found before the run. Throws std::runtime_error.
    Outputs(const OutputSettings &settings, const Font &font);
    ~Outputs();
    Outputs(const Outputs &) = delete;
    Outputs &operator=(const Outputs &) = delete;

    // The next event of the run, in order. Throws std::runtime_error when
    // a trace cannot be written.
    void take(const Event &event);
    // What was traced reaches its reader now.
    void flush();
    // The run is over at `end` (its exit when it has one, given or not):
    // the pictures are made and every file is put in place.
    void finish(std::optional<std::chrono::nanoseconds> end = std::nullopt);

    const PanelState &panel() const { return now_.state(); }
    Frame picture() const { return shown(now_.state(), font_); }
    // Frame writes per second over the last second up to `now` (over the
    // whole run while it is shorter).
    double frame_rate(std::chrono::nanoseconds now) const;
    std::size_t requests() const { return requests_; }
    // When the last event came; when the program ended, if it has.
    std::chrono::nanoseconds last_at() const { return last_at_; }
    std::optional<std::chrono::nanoseconds> exit_at() const { return exit_at_; }

private:
    void keep_for_png(const Event &event);

    OutputSettings settings_;
    const Font &font_;
    std::unique_ptr<OutputFile> trace_out_, trace_file_, png_file_, gif_file_;
    Replay now_;
    // --png-at T: the picture once T has passed; --png-at -T: the panel
    // T before the latest event, and the events since.
    std::optional<Frame> png_picture_;
    std::optional<Replay> lagging_;
    std::deque<Event> window_;
    std::unique_ptr<GifStream> gif_;
    std::unique_ptr<FilmMaker> film_;
    std::deque<std::chrono::nanoseconds> frames_;  // of the last second
    std::size_t requests_ = 0;
    std::chrono::nanoseconds last_at_{};
    std::optional<std::chrono::nanoseconds> exit_at_;
    bool finished_ = false;
};

}  // namespace emu
