// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "run_loop.h"

#include "names.h"
#include "signals.h"

namespace emu::cli {

namespace {

// The live view (terminal or window), drawn from this one place in the run
// loop with what it shows: the panel's picture and the status line's
// facts. A closed window ends the run as Ctrl-C does.
void draw(Display &display, const Feed &feed, const Outputs &outputs)
{
    Status status;
    status.program = shown_name(feed.name());
    status.mode = outputs.panel().mode;
    status.elapsed = feed.now();
    status.frames_per_second = outputs.frame_rate(status.elapsed);
    status.requests = outputs.requests();
    status.requests_per_second = outputs.request_rate(status.elapsed);
    status.last_frame = outputs.last_frame_at();
    status.last_request = outputs.last_request_at();
    display.show(outputs.picture(), status);
    if (display.closed())
        interrupted = 1;
}

}  // namespace

int run(Feed &feed, Outputs &outputs, Display *view, FaultWatch *faults)
{
    // The emulator's threads are under way, with our signals blocked; the
    // signals come to this thread, and interrupt what it waits for.
    let_in();
    std::vector<Event> batch;
    bool stopped = false;
    for (bool more = true; more;) {
        more = feed.next(batch);
        for (const Event &e : batch) {
            if (faults)
                faults->take(e, outputs.panel().mode);
            outputs.take(e);
        }
        outputs.flush();
        if (view)
            draw(*view, feed, outputs);
        if (interrupted && more && !stopped) {
            stopped = true;
            feed.stop();
        }
        // Unwatched, a run whose pictures are taken and that nothing else
        // needs goes no further.
        if (!view && outputs.complete() && more && !stopped) {
            stopped = true;
            feed.stop_complete();
        }
    }
    outputs.finish(feed.end());
    return feed.status();
}

}  // namespace emu::cli
