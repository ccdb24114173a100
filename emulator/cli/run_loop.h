// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The run loop: events from the feed into the outputs, the live view
// redrawn after each batch, until the run is over.
#pragma once

#include "display.h"
#include "fault_watch.h"
#include "feed.h"
#include "outputs.h"

namespace emu::cli {

// The run's exit status, once every output is complete.
int run(Feed &feed, Outputs &outputs, Display *view, FaultWatch *faults = nullptr);

}  // namespace emu::cli
