// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "nodes.h"

#include <fcntl.h>

#include <algorithm>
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

std::uint32_t file_flags(int flags)
{
    struct Bit {
        int local;
        std::uint32_t recorded;
    };
    static const Bit bits[] = {
        {O_APPEND, open_flag::append},       {O_NONBLOCK, open_flag::non_block}, {O_SYNC, open_flag::sync},
        {O_DIRECTORY, open_flag::directory}, {O_PATH, open_flag::path},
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

// A descriptor of the other direction is refused; the random source has
// no requests of ours.
std::optional<Reply> kernel_answer(Call call, const OpenFile &file)
{
    if (writing(call) && !file.writable())
        return Reply{-1, EBADF};
    if (reading(call) && !file.readable())
        return Reply{-1, EBADF};
    if (call == Call::ioctl && file.node != Node::panel)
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
    // written, if all of it can be read; a writev is refused before the
    // kernel reads its segments.
    if (auto refused = kernel_answer(c.call, c.file)) {
        if (panel && c.call == Call::write)
            return {driver_.refused_write(c.bytes.size() == c.a ? c.bytes : std::span<const std::uint8_t>(),
                                          length, *refused),
                    {}};
        return {record_refusal(c, *refused), {}};
    }
    if (!panel) {
        // The random source takes what it is given, and shows nothing.
        NodeCall taken = c;
        taken.a = std::min<std::uint64_t>(c.a, most_bytes);
        const Reply reply = c.unreadable ? Reply{-1, EFAULT} : Reply{static_cast<long>(c.bytes.size()), 0};
        return {record_refusal(taken, reply), {}};
    }
    if (c.unreadable)
        return {driver_.unreadable_write(length), {}};
    return {driver_.write(c.bytes), {}};
}

// The panel's driver gives nothing to read (EINVAL); the random source
// gives its script.
Answer Nodes::read(const NodeCall &c)
{
    const long length = static_cast<long>(c.a);
    std::optional<Reply> refused = kernel_answer(c.call, c.file);
    if (!refused && c.unwritable)
        refused = Reply{-1, EFAULT};
    if (c.file.node == Node::panel || !random_)
        return {record_refusal(c, refused.value_or(Reply{-1, EINVAL})), {}};
    if (refused) {
        // Nothing is taken from the source for a read that cannot be given.
        driver_.random_read(length, {}, *refused);
        return {*refused, {}};
    }
    Answer answer;
    answer.bytes.resize(static_cast<std::size_t>(length));
    answer.reply = random_->read(answer.bytes);
    answer.bytes.resize(answer.reply.result > 0 ? static_cast<std::size_t>(answer.reply.result) : 0);
    driver_.random_read(length, answer.bytes, answer.reply);
    return answer;
}

}  // namespace emu
