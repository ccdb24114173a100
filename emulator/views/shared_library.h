// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// A shared library loaded while panel-emu runs, for what only some runs
// need: the window's SDL2 and Xlib are loaded when a window is asked for,
// so that every other run starts without them and the dozens of libraries
// they bring (PulseAudio, Wayland, D-Bus, codecs).
#pragma once

#include <string>

namespace emu {

class SharedLibrary {
public:
    // Loads the library by its soname. Throws std::runtime_error naming
    // `what` (the library as a person knows it, and its Debian package)
    // with the loader's reason when it cannot be loaded.
    SharedLibrary(const char *soname, const std::string &what);
    // Leaves the library loaded until the process ends: its handlers and
    // threads may outlive what used it.
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // The library's function `name`, of the type that its header declares.
    // Throws std::runtime_error when the library has none.
    template <typename Function> Function *function(const char *name) const
    {
        return reinterpret_cast<Function *>(symbol(name));
    }

private:
    void *symbol(const char *name) const;

    void *handle_;
    std::string what_;
};

}  // namespace emu

// In a class with a SharedLibrary member `library`: a member that holds the
// library's function `name`, by the name and of the type that its header
// gives it, called as the function itself would be.
#define PANEL_EMU_LOADED_FUNCTION(name) decltype(&::name) name = library.function<decltype(::name)>(#name)
