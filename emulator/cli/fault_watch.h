// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Which of the command line's faults the run met, told by its events as
// they come: a fault that hit nothing (a text fault for warpfield, which
// writes no text; the 100th frame of a short run) is named at the end, so
// that a run that went well is not taken for one that withstood the fault.
// The faults of a node's open (no-node, no-random) leave no event.
#pragma once

#include "driver.h"
#include "options.h"

#include <optional>
#include <string>
#include <vector>

namespace emu::cli {

class FaultWatch {
public:
    explicit FaultWatch(std::vector<FaultOption> faults) : faults_(std::move(faults)) {}

    // The next event, and the mode the panel was in before it: a write is
    // a text write in text mode and a frame write of 960 bytes in graphics.
    void take(const Event &e, Mode before);
    // Tells of each fault that hit nothing.
    void report(const std::string &program) const;

private:
    // What the program did instead, if the fault hit nothing.
    std::optional<std::string> missed(const FaultOption &f) const;

    std::vector<FaultOption> faults_;
    std::size_t clears_ = 0, modes_ = 0, text_writes_ = 0, frame_writes_ = 0, random_reads_ = 0;
    bool random_failed_ = false;
};

}  // namespace emu::cli
