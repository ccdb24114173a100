// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "x11.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace emu {

namespace {

XErrorHandler earlier = nullptr;
bool lost = false;

int on_error(Display *display, XErrorEvent *error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        lost = true;
        return 0;
    }
    return earlier(display, error);
}

// Returning, unlike Xlib's own handlers, which exit, leaves the connection
// dead: every later call on it does nothing.
int on_connection_error(Display *) { return 0; }
void on_connection_lost(Display *, void *) { lost = true; }

}  // namespace

void catch_lost_windows()
{
    if (earlier)
        return;
    earlier = XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_connection_error);
}

void catch_lost_connection(SDL_Window *window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        XSetIOErrorExitHandler(info.info.x11.display, on_connection_lost, nullptr);
}

bool window_lost() { return lost; }

int connection_fd(SDL_Window *window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        return ConnectionNumber(info.info.x11.display);
    return -1;
}

bool x_display_answers()
{
    ::Display *display = XOpenDisplay(nullptr);
    if (display)
        XCloseDisplay(display);
    return display != nullptr;
}

}  // namespace emu
