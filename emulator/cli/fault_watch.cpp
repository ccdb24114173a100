// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "fault_watch.h"

#include "names.h"

#include <cstdio>

namespace emu::cli {

// Tallies a run's requests, writes and random reads as the events come, then holds the totals
// against the fault options. take() has to see the whole run before report() is called, since
// missed() judges by those totals alone. A clear or mode request counts whatever its reply was.
void FaultWatch::take(const Event &e, Mode before)
{
    if (e.kind == EventKind::ioctl) {
        clears_ += e.request == LCD_REQ_CLEAR;
        modes_ += e.request == LCD_REQ_MODE;
    } else if (e.kind == EventKind::write) {
        text_writes_ += before == Mode::text;
        frame_writes_ += writes_a_frame(e, before);
    } else if (e.kind == EventKind::random_read) {
        random_reads_++;
        // Stays true once a read has failed, whatever later reads return.
        random_failed_ = random_failed_ || e.reply.result < 0;
    }
}

void FaultWatch::report(const std::string &program) const
{
    for (const FaultOption &f : faults_)
        if (const std::optional<std::string> why = missed(f))
            std::fprintf(stderr, "panel-emu: --fault %s hit nothing: %s %s\n", f.text().c_str(),
                         shown_name(program).c_str(), why->c_str());
}

std::optional<std::string> FaultWatch::missed(const FaultOption &f) const
{
    const auto fewer = [&](std::size_t made, const char *what) -> std::optional<std::string> {
        // A fault without a number needs one occurrence. With N = 100 and 40 frame writes the
        // answer is "made 40 frame writes"; with 100 the fault was met.
        if (made >= f.n.value_or(1))
            return std::nullopt;
        if (made == 0)
            return std::string("made no ") + what;
        return "made " + std::to_string(made) + " " + what + (made == 1 ? "" : "s");
    };
    switch (f.kind->fails) {
    case Fails::clear:
        return fewer(clears_, "clear request");
    case Fails::mode:
        return fewer(modes_, "mode request");
    case Fails::frame_write:
        return fewer(frame_writes_, "frame write");
    case Fails::text_write:
        return fewer(text_writes_, "text write");
    case Fails::random_read:
        // N counts bytes here, so the number of reads cannot tell; a failed read does.
        if (random_failed_)
            return std::nullopt;
        return random_reads_ == 0
                   ? std::string("never read /dev/urandom")
                   : "read /dev/urandom " + std::to_string(random_reads_) + " times and never came to the error";
    case Fails::node:
    case Fails::random_open:
        break;  // an open's fault leaves no event to tell it by
    }
    // No value keeps report() silent about these faults.
    return std::nullopt;
}

}  // namespace emu::cli
