// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "shared_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace emu {

namespace {

// dlerror() returns null when no error is pending, and a std::string must not be built from null.
std::string loader_error()
{
    const char *why = dlerror();
    return why ? why : "unknown reason";
}

}  // namespace

SharedLibrary::SharedLibrary(const char *soname, const std::string &what)
    : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)), what_(what)
{
    if (!handle_)
        throw std::runtime_error(what_ + " cannot be loaded: " + loader_error());
}

// No dlclose: the library stays.
SharedLibrary::~SharedLibrary() {}

void *SharedLibrary::symbol(const char *name) const
{
    // Clears any error an earlier call left, so that the reason given below can only come from
    // this lookup.
    dlerror();
    void *found = dlsym(handle_, name);
    // A symbol found at address null counts as missing too.
    if (!found)
        throw std::runtime_error(what_ + " has no " + name + ": " + loader_error());
    return found;
}

}  // namespace emu
