// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Names that came from outside (a file's, a program's) as a message shows
// them: a name may hold bytes that a terminal takes for a command (an
// escape sequence, a carriage return), which must reach it as text.
#pragma once

#include <string>
#include <string_view>

namespace emu {

// The name as it is when every byte of it is printable (UTF-8 included);
// otherwise in double quotes, with each control byte (C0, DEL, C1) and each
// byte that is no UTF-8 as \xHH, and '"' and '\' escaped: "a\x1b[2Jb".
std::string shown_name(std::string_view name);

// A whole message with each control byte and each byte that is no UTF-8 as
// \xHH, and nothing else changed: the last guard before a terminal, for a
// message that holds a name not already shown as shown_name() shows it.
std::string printable(std::string_view message);

// A signal as a message names it: SIGUSR1 and the like by name, a
// real-time signal by its number ("signal 35").
std::string signal_named(int signal);
// The same with what it means: "SIGSEGV (Segmentation fault)".
std::string signal_described(int signal);

}  // namespace emu
