// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "window.h"

#include "images.h"
#include "shared_library.h"
#include "x11.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace emu {

namespace {

// The functions of SDL2 that the window calls.
struct Sdl {
    SharedLibrary library{"libSDL2-2.0.so.0", "SDL2 (Debian package libsdl2-2.0-0)"};
    PANEL_EMU_LOADED_FUNCTION(SDL_CreateWindow);
    PANEL_EMU_LOADED_FUNCTION(SDL_DestroyWindow);
    PANEL_EMU_LOADED_FUNCTION(SDL_FillRect);
    PANEL_EMU_LOADED_FUNCTION(SDL_GetDisplayUsableBounds);
    PANEL_EMU_LOADED_FUNCTION(SDL_GetError);
    PANEL_EMU_LOADED_FUNCTION(SDL_GetWindowSurface);
    PANEL_EMU_LOADED_FUNCTION(SDL_InitSubSystem);
    PANEL_EMU_LOADED_FUNCTION(SDL_MapRGB);
    PANEL_EMU_LOADED_FUNCTION(SDL_PollEvent);
    PANEL_EMU_LOADED_FUNCTION(SDL_Quit);
    PANEL_EMU_LOADED_FUNCTION(SDL_QuitSubSystem);
    PANEL_EMU_LOADED_FUNCTION(SDL_SetHint);
    PANEL_EMU_LOADED_FUNCTION(SDL_SetWindowMinimumSize);
    PANEL_EMU_LOADED_FUNCTION(SDL_SetWindowTitle);
    PANEL_EMU_LOADED_FUNCTION(SDL_UpdateWindowSurface);
};

// Loaded with the first window, once.
const Sdl &sdl()
{
    static const Sdl loaded;
    return loaded;
}

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error("cannot open a window: " + what + ": " + sdl().SDL_GetError());
}

bool set(const char *variable)
{
    const char *value = std::getenv(variable);
    return value && *value;
}

// Whether a Wayland compositor takes connections on the socket that
// WAYLAND_DISPLAY names (a name in XDG_RUNTIME_DIR, or a path).
bool wayland_answers()
{
    const char *display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display)
        return false;
    std::string socket_path = display;
    if (socket_path[0] != '/') {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime)
            return false;
        socket_path = std::string(runtime) + "/" + socket_path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path)
        return false;
    std::strcpy(address.sun_path, socket_path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answers = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return answers;
}

// SDL's video drivers for the desktops that the environment names and
// that answer: only those show a window to a person (SDL would fall back
// on an offscreen one), probing one that is not there only puts noise on
// stderr, and SDL's own word for it ("x11 not available") does not say
// why. The user's own SDL_VIDEODRIVER comes first.
void choose_desktop()
{
    if (set("SDL_VIDEODRIVER"))
        return;
    std::string drivers, missing;
    const auto consider = [&](const char *variable, const char *driver, bool answers, const char *what) {
        if (!set(variable))
            return;
        if (answers) {
            drivers += (drivers.empty() ? "" : ",") + std::string(driver);
            return;
        }
        missing += (missing.empty() ? "" : "; ") + std::string("no ") + what + " answers at " + variable + "=" +
                   std::getenv(variable);
    };
    consider("DISPLAY", "x11", set("DISPLAY") && x_display_answers(), "X display");
    consider("WAYLAND_DISPLAY", "wayland", set("WAYLAND_DISPLAY") && wayland_answers(), "Wayland compositor");
    if (drivers.empty() && missing.empty())
        throw std::runtime_error(
            "cannot open a window: no desktop to open it on (neither DISPLAY nor "
            "WAYLAND_DISPLAY is set)");
    if (drivers.empty())
        throw std::runtime_error("cannot open a window: " + missing);
    sdl().SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

// SDL2 and Xlib, loaded with the first window: without them there is no
// window on any desktop.
void load_libraries()
{
    try {
        sdl();
        catch_lost_windows();
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(std::string("cannot open a window: ") + e.what());
    }
}

// SDL's video, for as long as the window lives.
class Video {
public:
    Video()
    {
        load_libraries();
        choose_desktop();
        // Ctrl-C and the other signals stay panel-emu's, which ends the
        // run on them; SDL would turn them into a quit event.
        sdl().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The window's own framebuffer, never an OpenGL texture: no GPU.
        sdl().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // Watching a panel is no reason to keep the screen saver away.
        sdl().SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        if (sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            fail("SDL");
    }
    ~Video()
    {
        if (left_)
            return;
        sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
        sdl().SDL_Quit();
    }
    Video(const Video &) = delete;
    Video &operator=(const Video &) = delete;
    // Leaves SDL as it is, to end with the process.
    void leave() { left_ = true; }

private:
    bool left_ = false;
};

struct WindowDestroyer {
    void operator()(SDL_Window *window) const { sdl().SDL_DestroyWindow(window); }
};

// The largest scale, up to the one asked for, at which the window fits
// the screen's room for windows; what the title then says of it.
int fitting_scale(int asked, std::string &told)
{
    SDL_Rect room{};
    if (sdl().SDL_GetDisplayUsableBounds(0, &room) != 0)
        return asked;
    const auto fits = [&](int scale) { return image_width(scale) <= room.w && image_height(scale) <= room.h; };
    int scale = asked;
    while (scale > 1 && !fits(scale))
        scale--;
    if (!fits(scale))
        told = "the screen is too small for the panel";
    else if (scale < asked)
        told = "scale " + std::to_string(scale) + ", as " + std::to_string(asked) + " does not fit the screen";
    return scale;
}

class WindowDisplay : public Display {
public:
    WindowDisplay(const std::string &name, int asked)
        : scale_(fitting_scale(asked, scale_note_)),
          window_(sdl().SDL_CreateWindow(name.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                         image_width(scale_), image_height(scale_), SDL_WINDOW_RESIZABLE))
    {
        if (!window_)
            fail("SDL_CreateWindow");
        sdl().SDL_SetWindowMinimumSize(window_.get(), image_width(1), image_height(1));
        catch_lost_connection(window_.get(), sdl().library);
    }
    ~WindowDisplay() override
    {
        // SDL would wait for ever for a lost window to be unmapped: it is
        // left, to go with the process.
        if (window_lost()) {
            SDL_Window *lost = window_.release();
            static_cast<void>(lost);
            video_.leave();
        }
    }
    WindowDisplay(const WindowDisplay &) = delete;
    WindowDisplay &operator=(const WindowDisplay &) = delete;

    void show(const Frame &picture, const Status &status) override
    {
        take_events();
        Status told = status;
        told.ending.clear();  // a window is closed, as any other
        told.warning = scale_note_;
        const std::string title = status_line(told, INT_MAX);
        if (title != title_) {
            sdl().SDL_SetWindowTitle(window_.get(), title.c_str());
            title_ = title;
        }
        // Painting may read what came meanwhile off the connection, where
        // the run loop's poll no longer sees it: it is taken here.
        for (int tries = 0; tries < 3 && (stale_ || picture != painted_); tries++) {
            paint(picture);
            take_events();
        }
    }

    bool closed() const override { return closed_; }
    int wake_fd() const override { return connection_fd(window_.get(), sdl().library); }

private:
    void take_events()
    {
        SDL_Event event;
        while (sdl().SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT)
                closed_ = true;
            if (event.type != SDL_WINDOWEVENT)
                continue;
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                closed_ = true;
                break;
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESTORED:
                stale_ = true;
                break;
            default:
                break;
            }
        }
        // Destroyed by someone else, or its connection gone: as good as closed.
        if (window_lost())
            closed_ = true;
    }

    void paint(const Frame &picture)
    {
        // Made anew by SDL after a resize.
        SDL_Surface *surface = sdl().SDL_GetWindowSurface(window_.get());
        if (!surface)
            return;  // tried again at the next picture
        const Uint32 background =
            sdl().SDL_MapRGB(surface->format, lcd_background.red, lcd_background.green, lcd_background.blue);
        const Uint32 ink = sdl().SDL_MapRGB(surface->format, lcd_ink.red, lcd_ink.green, lcd_ink.blue);
        const Placement at = place_panel(surface->w, surface->h);
        sdl().SDL_FillRect(surface, nullptr, background);
        const int left = at.left + image_margin * at.scale, top = at.top + image_margin * at.scale;
        for (int y = 0; y < PANEL_HEIGHT; y++)
            for (int x = 0; x < PANEL_WIDTH; x++)
                if (lit(picture, x, y)) {
                    SDL_Rect block{left + x * at.scale, top + y * at.scale, at.scale, at.scale};
                    sdl().SDL_FillRect(surface, &block, ink);
                }
        if (sdl().SDL_UpdateWindowSurface(window_.get()) != 0)
            return;
        painted_ = picture;
        stale_ = false;
    }

    Video video_;  // first made, last gone
    std::string scale_note_;
    int scale_;
    std::unique_ptr<SDL_Window, WindowDestroyer> window_;
    Frame painted_{};
    bool stale_ = true;  // the window no longer shows painted_
    bool closed_ = false;
    std::string title_;
};

}  // namespace

Placement place_panel(int window_width, int window_height)
{
    const int scale = std::max(1, std::min(window_width / image_width(1), window_height / image_height(1)));
    return {scale, (window_width - image_width(scale)) / 2, (window_height - image_height(scale)) / 2};
}

std::unique_ptr<Display> window_display(const std::string &name, int scale)
{
    return std::make_unique<WindowDisplay>(name, scale);
}

}  // namespace emu

// Built with AddressSanitizer (the sanitize preset), its leak check at the
// end of the process would fail every run with a window: SDL's video
// starts libdbus, which keeps a buffer of its own until the process ends.
// That one library's allocations are not counted; everything else is.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PANEL_EMU_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PANEL_EMU_LEAK_CHECKED)
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer asks for
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
