// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// What the window asks of Xlib beneath SDL. Xlib's own answer to a window
// destroyed by someone else (xdotool windowclose) or to a connection that
// the server dropped (xkill, the server ending) is to print the error and
// exit at once, which would leave the run's temporary folders behind and
// its pictures unwritten; panel-emu takes either as the window closing.
// Xlib is loaded with the first of these calls, as SDL is with the window.
#pragma once

struct SDL_Window;

namespace emu {

class SharedLibrary;

// Catches Xlib's errors about a window that is gone; others go on to the
// handler that was there (Xlib's own exits). Called before SDL starts, so
// that SDL's handler hands such errors on to ours. Throws
// std::runtime_error when Xlib cannot be loaded.
void catch_lost_windows();
// Catches the loss of the connection that the window is drawn over, when
// it is an X11 one; `sdl` is the SDL2 that made the window.
void catch_lost_connection(SDL_Window *window, const SharedLibrary &sdl);
// Whether the window has been destroyed or its connection lost.
bool window_lost();
// The descriptor of the X connection that the window is drawn over, which
// its events come through; -1 when it is not an X11 one.
int connection_fd(SDL_Window *window, const SharedLibrary &sdl);
// Whether an X server answers at the display that DISPLAY names.
bool x_display_answers();

}  // namespace emu
