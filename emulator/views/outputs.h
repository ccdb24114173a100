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

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>

namespace emu {

// Events counted by the tenth of a second, the last ten tenths kept: a
// rate over the last second that holds its memory however many come.
class RecentCount {
public:
    void add(std::chrono::nanoseconds at);
    // Per second over the last second up to `now`, from the first of them
    // to the last; 0 unless they span a quarter of a second or more.
    double per_second(std::chrono::nanoseconds now) const;

private:
    static constexpr std::chrono::milliseconds tenth{100};
    struct Slot {
        long long tenth = -1;  // which tenth of a second it counts
        std::uint64_t count = 0;
        std::chrono::nanoseconds first{}, last{};
    };
    std::array<Slot, 10> slots_{};
};

struct OutputSettings {
    bool trace = false;  // each event as a line on standard output
    std::optional<std::filesystem::path> trace_file, png, gif;
    std::optional<std::filesystem::path> text;  // the picture as text (text_picture())
    // The moment of the pictures (the PNG and the text): seconds into the
    // run, or before its end when negative; or right after the n-th frame
    // write, counted from 1, or back from the last (-1) when negative; the
    // run's end when neither is given.
    std::optional<std::chrono::nanoseconds> picture_at;
    std::optional<long long> picture_frame;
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
    // the pictures are made and every file is put in place; but the
    // pictures of a frame that never came (pictures_missing()).
    void finish(std::optional<std::chrono::nanoseconds> end = std::nullopt);
    // Whether the run can end now: its pictures are of a frame that has
    // come, and nothing else wants the rest of it (no trace, no GIF).
    bool complete() const;
    // After finish(): the end of the run, and whether the pictures were left
    // unwritten for want of their frame.
    std::chrono::nanoseconds end() const { return end_; }
    bool pictures_missing() const { return pictures_missing_; }
    // Frame writes so far (writes_a_frame()), as a --fault counts them.
    std::size_t frame_writes() const { return frame_writes_; }

    const PanelState &panel() const { return now_.state(); }
    Frame picture() const { return shown(now_.state(), font_); }
    // Frame writes per second over the last second up to `now`, from the
    // first of them to the last; 0 unless they span a quarter of a second
    // or more.
    double frame_rate(std::chrono::nanoseconds now) const { return recent_frames_.per_second(now); }
    std::size_t requests() const { return requests_; }
    double request_rate(std::chrono::nanoseconds now) const { return recent_requests_.per_second(now); }
    // When the last frame write came, and the last request of any kind.
    std::optional<std::chrono::nanoseconds> last_frame_at() const { return last_frame_at_; }
    std::optional<std::chrono::nanoseconds> last_request_at() const { return last_request_at_; }
    // When the last event came; when the program ended, if it has.
    std::chrono::nanoseconds last_at() const { return last_at_; }
    std::optional<std::chrono::nanoseconds> exit_at() const { return exit_at_; }

private:
    bool wants_pictures() const { return png_file_ || text_file_; }
    void keep_for_picture(const Event &event);
    void count_frame_write(const Event &event);
    std::optional<Frame> picture_then() const;

    OutputSettings settings_;
    const Font &font_;
    std::unique_ptr<OutputFile> trace_out_, trace_file_, png_file_, text_file_, gif_file_;
    Replay now_;
    // --png-at T: the picture once T has passed; --png-at -T: the panel
    // T before the latest event, and the events since; --frame N: the
    // picture after the N-th frame write; --frame -N: after each of the N
    // last.
    std::optional<Frame> picture_;
    std::optional<Replay> lagging_;
    std::deque<Event> window_;
    std::deque<Frame> last_frames_;
    std::size_t frame_writes_ = 0;
    std::chrono::nanoseconds end_{};
    bool pictures_missing_ = false;
    std::unique_ptr<GifStream> gif_;
    std::unique_ptr<FilmMaker> film_;
    RecentCount recent_frames_;
    std::size_t requests_ = 0;
    RecentCount recent_requests_;
    std::optional<std::chrono::nanoseconds> last_frame_at_, last_request_at_;
    std::chrono::nanoseconds last_at_{};
    std::optional<std::chrono::nanoseconds> exit_at_;
    bool finished_ = false;
};

}  // namespace emu
