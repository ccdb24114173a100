// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "nodes.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace emu {

bool OpenFile::readable() const
{
    const std::uint32_t mode = flags & open_flag::access_mode;
    return mode == open_flag::read_only || mode == open_flag::read_write;
}

bool OpenFile::writable() const
{
    const std::uint32_t mode = flags & open_flag::access_mode;
    return mode == open_flag::write_only || mode == open_flag::read_write;
}

std::uint32_t recorded_open_flags(int flags)
{
    struct Bit {
        int local;
        std::uint32_t recorded;
    };
    static const Bit bits[] = {
        {O_CREAT, open_flag::create},   {O_EXCL, open_flag::exclusive},      {O_NOCTTY, open_flag::no_ctty},
        {O_TRUNC, open_flag::truncate}, {O_APPEND, open_flag::append},       {O_NONBLOCK, open_flag::non_block},
        {O_SYNC, open_flag::sync},      {O_DIRECTORY, open_flag::directory}, {O_CLOEXEC, open_flag::close_on_exec},
        {O_PATH, open_flag::path},
    };
    std::uint32_t recorded = static_cast<std::uint32_t>(flags & O_ACCMODE);
    for (const Bit &b : bits)
        if ((flags & b.local) == b.local)
            recorded |= b.recorded;
    return recorded;
}

namespace {

bool writing(Call call) { return call == Call::write || call == Call::writev; }

bool reading(Call call) { return call == Call::read || call == Call::readv; }

}  // namespace

// The panel's driver has open, release, write and unlocked_ioctl: no read.
// The random source reads and takes writes, and has no requests of ours.
std::optional<Reply> kernel_answer(Call call, const OpenFile &file)
{
    const bool panel = file.node == Node::panel;
    if (writing(call) && !file.writable())
        return Reply{-1, EBADF};
    if (reading(call) && !file.readable())
        return Reply{-1, EBADF};
    if (reading(call) && panel)
        return Reply{-1, EINVAL};
    if (call == Call::ioctl && !panel)
        return Reply{-1, EINVAL};
    return std::nullopt;
}

Reply Nodes::open(Node node, std::uint32_t flags)
{
    // Without the node the open meets the real /dev, which has no panel:
    // ENOENT, as on a box whose driver did not load.
    if (node == Node::panel && faults_.node_absent)
        return {-1, ENOENT};
    if (node == Node::random && (faults_.random_unopenable || !random_))
        return {-1, ENXIO};
    driver_.opened(node, flags);
    return {};
}

Answer Nodes::handle(const NodeCall &c)
{
    if (c.call == Call::ioctl)
        return ioctl(c);
    if (writing(c.call))
        return write(c);
    if (reading(c.call))
        return read(c);
    return {record_refusal(c, {-1, EINVAL}), {}};
}

Reply Nodes::record_refusal(const NodeCall &c, Reply reply)
{
    return driver_.called(c.call, c.file.node, static_cast<long long>(c.a), reply);
}

Answer Nodes::ioctl(const NodeCall &c)
{
    if (auto refused = kernel_answer(c.call, c.file))
        return {record_refusal(c, *refused), {}};
    // The argument as the front end read it from the program, an int
    // already in this machine's byte order.
    ArgumentReader argument = [&c](std::size_t size) -> std::optional<std::vector<std::uint8_t>> {
        if (c.unreadable || c.bytes.size() != size)
            return std::nullopt;
        return std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end());
    };
    return {driver_.ioctl(static_cast<unsigned long>(c.a), argument), {}};
}

Answer Nodes::write(const NodeCall &c)
{
    const long length = static_cast<long>(c.a);
    const bool panel = c.file.node == Node::panel;
    // A write refused for its access mode shows what it would have
    // written; a writev is refused before the kernel reads its segments.
    if (auto refused = kernel_answer(c.call, c.file)) {
        if (panel && c.call == Call::write)
            return {driver_.refused_write(c.bytes, length, *refused), {}};
        return {record_refusal(c, *refused), {}};
    }
    if (!panel)  // the random source takes what it is given, and shows nothing
        return {record_refusal(c, {length, 0}), {}};
    if (c.unreadable)
        return {driver_.unreadable_write(length), {}};
    return {driver_.write(c.bytes), {}};
}

Answer Nodes::read(const NodeCall &c)
{
    const long length = static_cast<long>(c.a);
    const auto refused = kernel_answer(c.call, c.file);
    if (c.file.node == Node::panel || !random_)
        return {record_refusal(c, refused.value_or(Reply{-1, EINVAL})), {}};
    if (refused || c.unwritable) {
        // Nothing is taken from the source for a read that cannot be given.
        const Reply reply = refused.value_or(Reply{-1, EFAULT});
        driver_.random_read(length, {}, reply);
        return {reply, {}};
    }
    Answer answer;
    answer.bytes.resize(static_cast<std::size_t>(length));
    answer.reply = random_->read(answer.bytes);
    answer.bytes.resize(answer.reply.result > 0 ? static_cast<std::size_t>(answer.reply.result) : 0);
    driver_.random_read(length, answer.bytes, answer.reply);
    return answer;
}

}  // namespace emu
