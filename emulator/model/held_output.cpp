// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "held_output.h"

#include "names.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace emu {

namespace {

// Copies a program's two output streams from pipes into files, keeping the first part of each and
// counting the rest. The constructor makes the pipes and files; keep(), called once the program
// has its ends, starts the thread, where loop() waits and take() moves one chunk. finish() stops
// the thread and empties what is left. The counters and flags are shared with dropped() under
// mutex_.
const char *const names[2] = {"stdout", "stderr"};

// How many of the bytes were written; `error` says why not all of them.
std::size_t write_all(int fd, const char *bytes, std::size_t size, int &error)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

HeldOutput::HeldOutput(const std::filesystem::path &folder) : folder_(folder)
{
    for (int i = 0; i < 2; i++) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
        read_[i] = Descriptor(ends[0]);
        write_[i] = Descriptor(ends[1]);
        file_[i] = Descriptor(open(file(i + 1).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!file_[i]) {
            // Taken first: the message's making may change errno.
            const int error = errno;
            throw std::runtime_error("cannot write " + shown_name(file(i + 1).string()) + ": " +
                                     std::strerror(error));
        }
    }
    // Without it, finish() could not wake the thread that keeps the
    // streams, and would wait for the program's last writer to go.
    wake_ = Descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_)
        throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
}

HeldOutput::~HeldOutput() { finish(); }

void HeldOutput::keep()
{
    for (Descriptor &end : write_)
        end.reset();
    thread_ = std::thread([this] { loop(); });
}

void HeldOutput::loop()
{
    for (;;) {
        pollfd fds[3] = {{wake_.get(), POLLIN, 0}, {read_[0].get(), POLLIN, 0}, {read_[1].get(), POLLIN, 0}};
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || (!open_[0] && !open_[1]))
                return;
            for (int i = 0; i < 2; i++)
                if (!open_[i])
                    fds[i + 1].fd = -1;
        }
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            return;
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        for (int i = 0; i < 2; i++)
            if (fds[i + 1].revents)
                open_[i] = take(i);
    }
}

bool HeldOutput::take(int i)
{
    char chunk[65536];
    const ssize_t n = read(read_[i].get(), chunk, sizeof chunk);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    // Once the file could not take a write (TMPDIR is full), it takes
    // nothing more: what it keeps is the stream up to there, and the rest
    // is counted.
    const std::uint64_t room = error_[i] ? 0 : bound - std::min(kept_[i], bound);
    const std::size_t fits =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(n)));
    const std::size_t kept = fits ? write_all(file_[i].get(), chunk, fits, error_[i]) : 0;
    kept_[i] += kept;
    dropped_[i] += static_cast<std::uint64_t>(n) - kept;
    return true;
}

void HeldOutput::finish()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    ssize_t told = ::write(wake_.get(), &one, sizeof one);
    (void)told;
    if (thread_.joinable())
        thread_.join();
    // What the pipes hold still (a pipe's worth at most), without waiting
    // for more.
    for (int i = 0; i < 2; i++) {
        const int flags = fcntl(read_[i].get(), F_GETFL);
        fcntl(read_[i].get(), F_SETFL, flags | O_NONBLOCK);
        for (int chunks = 0; open_[i] && chunks < 64; chunks++) {
            pollfd p{read_[i].get(), POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                break;
            open_[i] = take(i);
        }
    }
}

// Streams are numbered as descriptors, 1 and 2, the arrays from 0.
std::filesystem::path HeldOutput::file(int stream) const { return folder_ / names[stream - 1]; }

std::uint64_t HeldOutput::dropped(int stream) const
{
    std::lock_guard lock(mutex_);
    return dropped_[stream - 1];
}

std::uint64_t HeldOutput::kept(int stream) const
{
    std::lock_guard lock(mutex_);
    return kept_[stream - 1];
}

int HeldOutput::error(int stream) const
{
    std::lock_guard lock(mutex_);
    return error_[stream - 1];
}

}  // namespace emu
