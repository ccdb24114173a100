// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "input_file.h"

#include "names.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace emu {

namespace {

// Waits until a pipe has bytes or its writer has gone, looking at
// `give_up` now and then; false once it is set.
bool wait_to_read(int fd, const volatile int *give_up)
{
    for (;;) {
        if (give_up && *give_up)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0)
            return true;  // bytes, the writer's end, or an error that the read will tell
    }
}

}  // namespace

InputFile::InputFile(const std::filesystem::path &path, const std::string &option, Kind kind)
    // Without O_NONBLOCK, opening a pipe waits for its writer.
    : path_(path), option_(option), fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))
{
    if (!fd_)
        fail(errno);
    struct stat st {};
    if (fstat(fd_.get(), &st) != 0)
        fail(errno);
    pipe_ = S_ISFIFO(st.st_mode);
    if (kind == Kind::regular && !S_ISREG(st.st_mode))
        throw std::runtime_error(option_ + ": " + shown_name(path_.string()) + " is not a regular file");
    if (!S_ISREG(st.st_mode) && !pipe_)
        throw std::runtime_error(option_ + ": " + shown_name(path_.string()) +
                                 " is neither a regular file nor a pipe");
    size_ = pipe_ ? 0 : static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() = default;

void InputFile::fail(int error) const
{
    throw std::runtime_error(option_ + ": cannot read " + shown_name(path_.string()) + ": " +
                             std::strerror(error));
}

std::size_t InputFile::read(std::span<std::uint8_t> out)
{
    for (;;) {
        if (pipe_ && !wait_to_read(fd_.get(), give_up_)) {
            gave_up_ = true;
            fail(EINTR);
        }
        const ssize_t n = ::read(fd_.get(), out.data(), out.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR && errno != EAGAIN)
            fail(errno);
    }
}

InputFile::int_type InputFile::underflow()
{
    const std::size_t n = read({reinterpret_cast<std::uint8_t *>(buffer_), sizeof buffer_});
    if (n == 0)
        return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(buffer_[0]);
}

std::streamsize InputFile::showmanyc()
{
    if (!pipe_)
        return 0;
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return 0;
    int ready = 0;
    if (ioctl(fd_.get(), FIONREAD, &ready) != 0)
        return 0;
    // Readable with nothing in it: the writer has gone.
    return ready > 0 ? ready : -1;
}

}  // namespace emu
