// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "nodes.h"

#include "wire.h"

#include <cerrno>
#include <cstring>

namespace emu {

bool OpenFile::readable() const { return (flags & WIRE_O_ACCMODE) != WIRE_O_WRONLY; }

bool OpenFile::writable() const { return (flags & WIRE_O_ACCMODE) != WIRE_O_RDONLY; }

namespace {

bool positioned(Call call)
{
    return call == Call::pwrite || call == Call::pwritev || call == Call::pread || call == Call::preadv;
}

bool writing(Call call)
{
    return call == Call::write || call == Call::writev || call == Call::pwrite || call == Call::pwritev;
}

bool reading(Call call)
{
    return call == Call::read || call == Call::readv || call == Call::pread || call == Call::preadv;
}

constexpr std::int64_t seek_max = 4;  // SEEK_HOLE, the last whence there is

// An mmap, as the kernel checks it before it asks the driver, which has no
// mmap: a shared writable mapping needs a descriptor open for writing, any
// mapping one open for reading.
Reply mapping_answer(const OpenFile &file, std::int64_t bits)
{
    const auto b = static_cast<std::uint64_t>(bits);
    if ((b & WIRE_MAP_SHARED) && (b & WIRE_PROT_WRITE) && !file.writable())
        return {-1, EACCES};
    if (!file.readable())
        return {-1, EACCES};
    return {-1, ENODEV};
}

}  // namespace

// The panel's driver has open, release, write and unlocked_ioctl, and
// opens it nonseekable: no read, no seek, no positioned call, no mapping.
// The random source reads, takes writes, and seeks nowhere.
std::optional<Reply> kernel_answer(Call call, const OpenFile &file, std::int64_t a, std::int64_t b)
{
    const bool panel = file.node == Node::panel;
    if (positioned(call) && b < 0)
        return Reply{-1, EINVAL};
    if (positioned(call) && panel)
        return Reply{-1, ESPIPE};
    if (writing(call) && !file.writable())
        return Reply{-1, EBADF};
    if (reading(call) && !file.readable())
        return Reply{-1, EBADF};
    if (reading(call) && panel)
        return Reply{-1, EINVAL};
    if (call == Call::lseek) {
        if (b < 0 || b > seek_max)
            return Reply{-1, EINVAL};
        return panel ? Reply{-1, ESPIPE} : Reply{0, 0};
    }
    if (call == Call::mmap)
        return mapping_answer(file, b);
    if (call == Call::ioctl && !panel)
        return Reply{-1, EINVAL};
    (void)a;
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
    const auto reply =
        kernel_answer(c.call, c.file, static_cast<std::int64_t>(c.a), static_cast<std::int64_t>(c.b));
    return {driver_.called(c.call, c.file.node, static_cast<long long>(c.a), reply.value_or(Reply{-1, EINVAL})),
            {}};
}

Reply Nodes::record_refusal(const NodeCall &c, Reply reply)
{
    return driver_.called(c.call, c.file.node, static_cast<long long>(c.a), reply);
}

Answer Nodes::ioctl(const NodeCall &c)
{
    if (auto refused = kernel_answer(c.call, c.file, 0, 0))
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
    const bool plain = c.call == Call::write || c.call == Call::writev;
    if (auto refused = kernel_answer(c.call, c.file, 0, static_cast<std::int64_t>(c.b))) {
        if (panel && plain)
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
    const bool plain = c.call == Call::read || c.call == Call::readv;
    const auto refused = kernel_answer(c.call, c.file, 0, static_cast<std::int64_t>(c.b));
    if (c.file.node == Node::panel || !random_ || (refused && !plain))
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
