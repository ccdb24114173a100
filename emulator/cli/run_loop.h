// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The run loop: events from the feed into the outputs, the live view
// redrawn after each batch, until the run is over. Between batches it
// sleeps in one poll on everything that can change the run: the feed's
// descriptors, the ending signals, the view's events, and a timer for what
// must happen at a time (the feed's next moment, the status line's clock).
// It wakes for nothing else, so that a program that sleeps costs nothing
// while it sleeps.
#pragma once

#include "display.h"
#include "fault_watch.h"
#include "feed.h"
#include "outputs.h"

namespace emu::cli {

// The run's exit status, once every output is complete.
int run(Feed &feed, Outputs &outputs, Display *view, FaultWatch *faults = nullptr);

}  // namespace emu::cli
