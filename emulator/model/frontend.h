// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The seam between a program's calls on the emulated nodes and the session
// that answers them. Whatever brings the calls in (panel-emu's supervisor
// of a program under its seccomp filter, supervisor.h; a booted box's
// relay) hands each one, in the order the program made them, to the
// session's Handler, which records it and gives the answer that the
// driver (and the kernel before it) gives. The Handler knows nothing of
// how the calls came.
#pragma once

#include "nodes.h"

#include <cstdint>
#include <string>

namespace emu {

class FrontEnd {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        // An open of `node` with open_flag's flags: 0, or the error that
        // the open gets (recorded when it reached the driver).
        virtual Reply open(Node node, std::uint32_t flags) = 0;
        virtual Answer call(const NodeCall &call) = 0;
        // The open's last descriptor is gone: through the program's close()
        // (`closed`), or with the end of a process.
        virtual void let_go(Node node, bool closed) = 0;
        virtual void slept(SleepCall call, SleepTime duration, int clock) = 0;
        // The run cannot go on as it was meant to: `what` says why (a
        // preload of another build of panel-emu, say).
        virtual void garbled(const std::string &what) = 0;
    };

    virtual ~FrontEnd() = default;
};

}  // namespace emu
