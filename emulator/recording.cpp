// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "recording.h"

#include <cstring>
#include <optional>

namespace emu {

namespace {

// The argument an ioctl carried, as the driver reads it back.
ArgumentReader argument_of(const Event &e)
{
    // The reader's lambda takes its own copy of these bytes, so it stays usable after the event is
    // gone. An event with neither mode nor pixel leaves them empty, and a request for one byte or
    // more then gets nullopt, the same answer a live session gives for a pointer that cannot be
    // read.
    std::vector<std::uint8_t> bytes;
    if (e.mode) {
        bytes.resize(sizeof(int));
        std::memcpy(bytes.data(), &*e.mode, sizeof(int));
    } else if (e.pixel) {
        bytes = {e.pixel->x, e.pixel->y, e.pixel->v};
    }
    return [bytes](std::size_t size) -> std::optional<std::vector<std::uint8_t>> {
        if (bytes.size() < size)
            return std::nullopt;
        return bytes;
    };
}

}  // namespace

void Replay::apply(const Event &e)
{
    // A frame write read from a trace that was saved without frames has length 960 but no data;
    // comparing the sizes skips it. Opens, closes and random reads match neither branch.
    if (e.kind == EventKind::ioctl && e.reply.result >= 0)
        driver_.ioctl(e.request, argument_of(e));
    else if (e.kind == EventKind::write && e.reply.result == e.length &&
             e.data.size() == static_cast<std::size_t>(e.length))
        driver_.write(e.data);
}

Frame picture_at(const std::vector<Event> &events, std::chrono::nanoseconds at, const Font &font)
{
    Replay replay(font.grid());
    for (const Event &e : events) {
        // Stopping here relies on events being in time order. One stamped exactly `at` still
        // counts.
        if (e.at > at)
            break;
        replay.apply(e);
    }
    return shown(replay.state(), font);
}

std::vector<Still> film(const std::vector<Event> &events, const Font &font, std::chrono::nanoseconds shortest)
{
    Replay replay(font.grid());
    std::vector<Still> stills{Still{}};
    stills.front().picture = shown(replay.state(), font);
    for (const Event &e : events) {
        replay.apply(e);
        const Frame now = shown(replay.state(), font);
        if (now == stills.back().picture)
            continue;
        // The still keeps its start time when its picture is replaced. With `shortest` at 100 ms
        // and a still at 0, a change at 40 ms overwrites that still's picture, while one at 120 ms
        // starts a new still.
        if (e.at - stills.back().at < shortest)
            stills.back().picture = now;
        else
            stills.push_back({e.at, now});
        // A change undone before its still was over leaves nothing to show.
        if (stills.size() > 1 && stills.back().picture == stills[stills.size() - 2].picture)
            stills.pop_back();
    }
    return stills;
}

}  // namespace emu
