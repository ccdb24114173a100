// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "recording.h"

#include <algorithm>

namespace emu {

// Replays recorded events to get pictures: one at a given time, or a film of stills. The events
// must be in time order, as picture_at() stops at the first one past its time. FilmMaker holds
// back at most two stills, because the newest may yet change, and passes each on once its end is
// known.
Frame picture_at(const std::vector<Event> &events, std::chrono::nanoseconds at, const Font &font)
{
    Replay replay(font.grid());
    for (const Event &e : events) {
        if (e.at > at)
            break;
        replay.apply(e);
    }
    return shown(replay.state(), font);
}

FilmMaker::FilmMaker(std::chrono::nanoseconds shortest, const Frame &first, Take take)
    : shortest_(shortest), open_{Still{{}, first}}, take_(std::move(take))
{
}

void FilmMaker::show(std::chrono::nanoseconds at, const Frame &picture)
{
    if (picture == open_.back().picture)
        return;
    // With 20 ms as the shortest, a still begun at 100 ms takes over a change at 110 ms and keeps
    // its start; one at 120 ms begins a new still.
    if (at - open_.back().at < shortest_) {
        open_.back().picture = picture;
    } else {
        // The last still has lasted its time: it stays, and the one before
        // it now has its end.
        if (open_.size() == 2) {
            take_(open_.front(), open_.back().at);
            open_.erase(open_.begin());
        }
        open_.push_back({at, picture});
    }
    // The change was undone within the shortest time, so the earlier still simply runs on.
    if (open_.size() == 2 && open_.back().picture == open_.front().picture)
        open_.pop_back();
}

void FilmMaker::finish(std::chrono::nanoseconds end)
{
    if (open_.size() == 2)
        take_(open_.front(), open_.back().at);
    take_(open_.back(), std::max(end, open_.back().at));
    // No show() may follow, since it reads the last open still.
    open_.clear();
}

std::vector<Still> film(const std::vector<Event> &events, const Font &font, std::chrono::nanoseconds shortest)
{
    Replay replay(font.grid());
    std::vector<Still> stills;
    FilmMaker maker(shortest, shown(replay.state(), font),
                    [&](const Still &still, std::chrono::nanoseconds) { stills.push_back(still); });
    for (const Event &e : events) {
        replay.apply(e);
        maker.show(e.at, shown(replay.state(), font));
    }
    maker.finish(end_of(events));
    return stills;
}

std::chrono::nanoseconds end_of(const std::vector<Event> &events)
{
    return events.empty() ? std::chrono::nanoseconds::zero() : events.back().at;
}

}  // namespace emu
