// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The signals that end a run, and those of a crash. An ending signal ends
// the run in order: the program is ended, the outputs are completed, and
// what panel-emu made on disk is removed; a crash removes it at once.
#pragma once

#include <signal.h>

namespace emu::cli {

// Set by an ending signal, and by a window that was closed: the run ends.
// The flag stays set: a write that then waits for a reader that takes
// nothing gives up at once.
extern volatile sig_atomic_t interrupted;

// The first ending signal that came; 0 when none did.
int ending_signal();
// An eventfd that each ending signal makes readable, for the run loop to
// wait on; drain_signals() makes it unreadable again.
int signal_fd();
void drain_signals();
// Whether the signal is one of those that end a run with status 130
// (Ctrl-C, Ctrl-\, SIGTERM, a hang-up); any other ending signal ends
// panel-emu by the same signal once the run is over.
bool interrupts(int signal);

// Catches the ending signals and those of a crash, and keeps the ending
// signals blocked until let_in(), so that the threads that the emulator
// starts meanwhile keep them blocked and never take them.
void catch_signals();
// The ending signals reach this thread, and interrupt what it waits for.
void let_in();
// They are blocked again.
void keep_out();
// Ends panel-emu by the signal, as it would have without our handler.
void die_of(int signal);

}  // namespace emu::cli
