// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace emu::leftovers {

namespace {

// A fixed list, so that the handler of a crash reads it without taking a
// lock or touching the heap: a run has at most three outputs and two
// folders. A slot's path is written before it is marked listed, and the
// mark is an atomic that the compiler and the CPU keep in that order (a
// volatile flag orders nothing but other volatiles), for a crash on
// another thread as for a signal on this one. Lock-free, it is safe in a
// signal handler.
struct Slot {
    std::atomic<int> listed = 0;
    int folder = AT_FDCWD;  // what `path` is relative to
    char path[PATH_MAX] = {};
};
Slot slots[16];
static_assert(std::atomic<int>::is_always_lock_free);
std::mutex changing;

bool is_dot(const char *name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Removes `name` in the folder `parent`, and when it is a folder all that
// is in it first. Links are removed, never followed.
void remove_at(int parent, const char *name, int depth)
{
    if (unlinkat(parent, name, 0) == 0 || errno != EISDIR || depth > 32)
        return;
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    char entries[2048];
    for (ssize_t n; (n = getdents64(folder, entries, sizeof entries)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
            at += entry->d_reclen;
            if (!is_dot(entry->d_name))
                remove_at(folder, entry->d_name, depth + 1);
        }
    close(folder);
    unlinkat(parent, name, AT_REMOVEDIR);
}

// The path as it is listed: absolute, so that a change of the working
// folder does not change what it names.
std::string listed_as(const std::filesystem::path &path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path.string() : absolute.string();
}

void list(int folder, const std::string &text)
{
    if (text.empty() || text.size() >= PATH_MAX)
        return;
    std::lock_guard lock(changing);
    for (Slot &slot : slots)
        if (!slot.listed) {
            slot.folder = folder;
            std::memcpy(slot.path, text.c_str(), text.size() + 1);
            slot.listed.store(1, std::memory_order_release);
            return;
        }
}

void unlist(int folder, const std::string &text)
{
    std::lock_guard lock(changing);
    for (Slot &slot : slots)
        if (slot.listed.load(std::memory_order_acquire) && slot.folder == folder && text == slot.path)
            slot.listed.store(0, std::memory_order_release);
}

}  // namespace

void add(const std::filesystem::path &path) { list(AT_FDCWD, listed_as(path)); }

void add(int folder, const std::string &name) { list(folder, name); }

void drop(const std::filesystem::path &path) { unlist(AT_FDCWD, listed_as(path)); }

void drop(int folder, const std::string &name) { unlist(folder, name); }

void remove_all() noexcept
{
    const int saved = errno;  // a signal handler leaves errno as it found it
    // Each slot is taken once, should a crash come while the end of main
    // removes them.
    for (Slot &slot : slots)
        if (slot.listed.exchange(0, std::memory_order_acq_rel))
            remove_at(slot.folder, slot.path, 0);
    errno = saved;
}

void close_all_but(int kept) noexcept
{
    // The descriptors to keep, in order, without the heap.
    int keep[std::size(slots) + 1];
    std::size_t count = 0;
    const auto insert = [&](int fd) {
        std::size_t at = 0;
        while (at < count && keep[at] < fd)
            at++;
        if (fd < 3 || (at < count && keep[at] == fd))
            return;
        for (std::size_t i = count; i > at; i--)
            keep[i] = keep[i - 1];
        keep[at] = fd;
        count++;
    };
    insert(kept);
    for (const Slot &slot : slots)
        if (slot.listed.load(std::memory_order_acquire) && slot.folder >= 0)
            insert(slot.folder);
    unsigned first = 3;
    for (std::size_t i = 0; i < count; i++) {
        if (static_cast<unsigned>(keep[i]) > first)
            close_range(first, static_cast<unsigned>(keep[i]) - 1, 0);
        first = static_cast<unsigned>(keep[i]) + 1;
    }
    close_range(first, ~0U, 0);
}

}  // namespace emu::leftovers
