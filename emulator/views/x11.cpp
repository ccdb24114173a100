// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "x11.h"

#include "shared_library.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace emu {

namespace {

// The functions of Xlib that the window calls.
struct Xlib {
    SharedLibrary library{"libX11.so.6", "Xlib (Debian package libx11-6)"};
    PANEL_EMU_LOADED_FUNCTION(XSetErrorHandler);
    PANEL_EMU_LOADED_FUNCTION(XSetIOErrorHandler);
    PANEL_EMU_LOADED_FUNCTION(XSetIOErrorExitHandler);
    PANEL_EMU_LOADED_FUNCTION(XOpenDisplay);
    PANEL_EMU_LOADED_FUNCTION(XCloseDisplay);
};

// Loaded at the first call, once.
const Xlib &xlib()
{
    static const Xlib loaded;
    return loaded;
}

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
    earlier = xlib().XSetErrorHandler(on_error);
    xlib().XSetIOErrorHandler(on_connection_error);
}

namespace {

// The X display that the window is on, or none (another video driver).
::Display *display_of(SDL_Window *window, const SharedLibrary &sdl)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    const auto window_info = sdl.function<decltype(::SDL_GetWindowWMInfo)>("SDL_GetWindowWMInfo");
    return window_info(window, &info) && info.subsystem == SDL_SYSWM_X11 ? info.info.x11.display : nullptr;
}

}  // namespace

void catch_lost_connection(SDL_Window *window, const SharedLibrary &sdl)
{
    if (::Display *display = display_of(window, sdl))
        xlib().XSetIOErrorExitHandler(display, on_connection_lost, nullptr);
}

bool window_lost() { return lost; }

int connection_fd(SDL_Window *window, const SharedLibrary &sdl)
{
    ::Display *display = display_of(window, sdl);
    return display ? ConnectionNumber(display) : -1;
}

bool x_display_answers()
{
    ::Display *display = xlib().XOpenDisplay(nullptr);
    if (display)
        xlib().XCloseDisplay(display);
    return display != nullptr;
}

}  // namespace emu
