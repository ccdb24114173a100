// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "fuse_wire.h"

#include "driver.h"
#include "relay.h"

#include <linux/fuse.h>

#include <endian.h>
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace emu::fuse_wire {

namespace {

// Each list expands to this machine's own constants in the order of relay.h's list, the order in
// which the hello sends the box's values. An index is thus the only link between the two sides:
// host_errnos[i] and BoxAbi::errnos[i] mean the same error.
#define LISTED(name) name,
const int host_errnos[] = {RELAY_ERRNOS(LISTED)};
const int host_signals[] = {RELAY_SIGNALS(LISTED)};
#undef LISTED
// Only the number of entries matters here, so each name becomes 0 and need not exist as a constant
// on this machine.
#define EACH(name) 0,
constexpr int open_flag_places[] = {RELAY_OPEN_FLAGS(EACH)};
#undef EACH
constexpr std::size_t open_flag_count = std::size(open_flag_places);
// recorded_flags gives entry i the bit i + 2, so the first entry has to be create and the last, at
// open_flag_count - 1, has to be path.
static_assert(open_flag::create == 1u << 2 && open_flag::path == 1u << (open_flag_count + 1),
              "the relay's open flags, in the order of the record's bits");

// The readers below use literal offsets, so a struct of another size has to stop the build.
static_assert(sizeof(fuse_in_header) == in_header_size && sizeof(fuse_open_in) == OpenIn::size &&
                  sizeof(fuse_read_in) == ReadIn::size && sizeof(fuse_write_in) == WriteIn::size &&
                  sizeof(fuse_ioctl_in) == IoctlIn::size && sizeof(fuse_release_in) == HandleIn::size &&
                  sizeof(fuse_flush_in) == HandleIn::size && sizeof(cuse_init_in) == CuseInitIn::size,
              "the kernel's layout of the requests");
static_assert(sizeof(fuse_out_header) == 16 && sizeof(fuse_open_out) == 16 && sizeof(fuse_write_out) == 8 &&
                  sizeof(fuse_ioctl_out) == 16 && sizeof(fuse_ioctl_iovec) == 16 &&
                  sizeof(struct ::cuse_init_out) == 72,
              "the kernel's layout of the replies");

}  // namespace

// Does no bounds check: offset + width must lie within the bytes, and width is at most 8.
// Big-endian bytes 00 00 00 28 are taken from the last to the first, which gives 0x28, or 40.
std::uint64_t Fields::get(std::size_t offset, std::size_t width) const
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; i++) {
        const std::uint64_t byte = bytes_[offset + (big_ ? width - 1 - i : i)];
        value |= byte << (8 * i);
    }
    return value;
}

// The value 16 in four bytes becomes 00 00 00 10 for a big-endian box and 10 00 00 00 for a
// little-endian one.
Builder &Builder::put(std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; i++) {
        const std::size_t shift = 8 * (big_ ? width - 1 - i : i);
        bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return *this;
}

// Copied as they are: whatever has a byte order must already be in the box's.
Builder &Builder::bytes(std::span<const std::uint8_t> more)
{
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
}

std::uint32_t BoxAbi::recorded_flags(std::uint32_t flags) const
{
    std::uint32_t recorded = flags & open_flag::access_mode;
    // An entry of 0 is skipped because it would match any flags. A value of several bits counts
    // only when all of them are set.
    for (std::size_t i = 0; i < open_flags.size(); i++)
        if (open_flags[i] && (flags & open_flags[i]) == open_flags[i])
            recorded |= 1u << (i + 2);
    return recorded;
}

int BoxAbi::box_errno(int error) const
{
    for (std::size_t i = 0; i < std::size(host_errnos) && i < errnos.size(); i++)
        if (host_errnos[i] == error)
            return errnos[i];
    // Ends only because EIO itself is found, so EIO has to stay in RELAY_ERRNOS and errnos has to
    // be filled, as read_hello does.
    return box_errno(EIO);
}

int BoxAbi::host_signal(int box_signal) const
{
    for (std::size_t i = 0; i < std::size(host_signals) && i < signals.size(); i++)
        if (signals[i] == box_signal)
            return host_signals[i];
    return 0;
}

std::optional<BoxAbi> read_hello(std::span<const std::uint8_t> bytes, std::string &why)
{
    constexpr std::size_t fields = sizeof(relay_hello) / 4;
    if (bytes.size() < sizeof(relay_hello)) {
        why = "a hello of " + std::to_string(bytes.size()) + " bytes";
        return std::nullopt;
    }
    // The hello is read as little-endian whatever the box is, since its byte order is known only
    // once the field at 4 has been read.
    const Fields f(bytes, false);
    if (f.u32(0) != RELAY_VERSION) {
        why = "a box of relay version " + std::to_string(f.u32(0)) + ", not " + std::to_string(RELAY_VERSION);
        return std::nullopt;
    }
    BoxAbi abi;
    abi.big_endian = f.u32(4) != 0;
    abi.word_bits = static_cast<int>(f.u32(8));
    abi.ioc_sizebits = f.u32(20);
    abi.ioc_dirbits = f.u32(24);
    const std::size_t flags = f.u32(40), errnos = f.u32(44), signals = f.u32(48);
    static_assert(fields == 13, "the hello's fields");
    // The lists are matched by position, so a count that differs at all would shift meanings. The
    // size must be exact too: 52 bytes for the 13 fields, and 4 for each entry.
    if (flags != open_flag_count || errnos != std::size(host_errnos) || signals != std::size(host_signals) ||
        bytes.size() != sizeof(relay_hello) + 4 * (flags + errnos + signals)) {
        why = "a hello whose lists do not match this panel-emu's";
        return std::nullopt;
    }
    // The three lists follow one another without gaps, and `at` runs on from one to the next.
    std::size_t at = sizeof(relay_hello);
    for (std::size_t i = 0; i < flags; i++, at += 4)
        abi.open_flags.push_back(f.u32(at));
    for (std::size_t i = 0; i < errnos; i++, at += 4)
        abi.errnos.push_back(static_cast<int>(f.u32(at)));
    for (std::size_t i = 0; i < signals; i++, at += 4)
        abi.signals.push_back(static_cast<int>(f.u32(at)));
    return abi;
}

std::optional<Request> read_request(std::span<const std::uint8_t> message, bool big_endian, std::string &why)
{
    const Fields f(message, big_endian);
    if (message.size() < in_header_size || f.u32(0) != message.size()) {
        why = "a message of " + std::to_string(message.size()) + " bytes" +
              (message.size() >= 4 ? " that says it has " + std::to_string(f.u32(0)) : std::string());
        return std::nullopt;
    }
    Request r;
    r.opcode = f.u32(4);
    r.unique = f.u64(8);
    r.pid = f.u32(32);
    // A view, not a copy: the message's bytes must outlive the request and any data read from it.
    r.body = message.subspan(in_header_size);
    return r;
}

std::optional<OpenIn> read_open(const Request &r, bool big)
{
    if (r.body.size() < OpenIn::size)
        return std::nullopt;
    // Still the box's values, which BoxAbi::recorded_flags translates.
    return OpenIn{Fields(r.body, big).u32(0)};
}

std::optional<ReadIn> read_read(const Request &r, bool big)
{
    if (r.body.size() < ReadIn::size)
        return std::nullopt;
    const Fields f(r.body, big);
    // The file position at offset 8 is passed over.
    return ReadIn{f.u64(0), f.u32(16)};
}

std::optional<WriteIn> read_write(const Request &r, bool big)
{
    if (r.body.size() < WriteIn::size)
        return std::nullopt;
    const Fields f(r.body, big);
    const std::uint32_t size = f.u32(16);
    // The data must fill the rest of the body exactly: a write of 3 bytes has a body of 43.
    if (r.body.size() != WriteIn::size + size)
        return std::nullopt;
    return WriteIn{f.u64(0), f.from(WriteIn::size)};
}

std::optional<IoctlIn> read_ioctl(const Request &r, bool big)
{
    if (r.body.size() < IoctlIn::size)
        return std::nullopt;
    const Fields f(r.body, big);
    IoctlIn in{f.u64(0), f.u32(8), f.u32(12), f.u64(16), f.u32(24), f.from(IoctlIn::size)};
    // An ioctl that brings no bytes is valid, with in_size 0 and empty data.
    if (in.data.size() != in.in_size)
        return std::nullopt;
    return in;
}

std::optional<HandleIn> read_handle(const Request &r, bool big)
{
    if (r.body.size() < HandleIn::size)
        return std::nullopt;
    return HandleIn{Fields(r.body, big).u64(0)};
}

std::optional<CuseInitIn> read_cuse_init(const Request &r, bool big)
{
    if (r.body.size() < CuseInitIn::size)
        return std::nullopt;
    const Fields f(r.body, big);
    return CuseInitIn{f.u32(0), f.u32(4)};
}

std::vector<std::uint8_t> reply(const BoxAbi &abi, std::uint64_t unique, std::span<const std::uint8_t> body)
{
    Builder b(abi.big_endian);
    // The length counts the header too, so a body of 8 bytes gives 24. The kernel finds the
    // waiting request by `unique`, which must be the request's own.
    b.u32(static_cast<std::uint32_t>(sizeof(fuse_out_header) + body.size())).u32(0).u64(unique).bytes(body);
    return b.take();
}

std::vector<std::uint8_t> error_reply(const BoxAbi &abi, std::uint64_t unique, int error)
{
    Builder b(abi.big_endian);
    // FUSE wants errors negative: a box number of 5 goes out as 0xfffffffb.
    const auto negative = static_cast<std::uint32_t>(-abi.box_errno(error));
    b.u32(sizeof(fuse_out_header)).u32(negative).u64(unique);
    return b.take();
}

std::vector<std::uint8_t> open_out(const BoxAbi &abi, std::uint64_t fh, std::uint32_t open_flags)
{
    // The kernel sends this fh back in the later requests on the same open. Like the other *_out
    // functions, this builds a body only, which reply() puts behind a header.
    return Builder(abi.big_endian).u64(fh).u32(open_flags).u32(0).take();
}

std::vector<std::uint8_t> write_out(const BoxAbi &abi, std::uint32_t size)
{
    return Builder(abi.big_endian).u32(size).u32(0).take();
}

std::vector<std::uint8_t> ioctl_out(const BoxAbi &abi, std::int32_t result)
{
    return Builder(abi.big_endian).u32(static_cast<std::uint32_t>(result)).u32(0).u32(0).u32(0).take();
}

std::vector<std::uint8_t> ioctl_retry(const BoxAbi &abi, std::uint64_t argument, std::uint64_t size)
{
    // One input range and no output range, followed by that range's address and length. The kernel
    // then sends the ioctl again with those bytes as its data.
    return Builder(abi.big_endian).u32(0).u32(FUSE_IOCTL_RETRY).u32(1).u32(0).u64(argument).u64(size).take();
}

std::vector<std::uint8_t> cuse_init_out(const BoxAbi &abi, std::uint32_t minor, std::uint32_t most,
                                        const std::string &device_name)
{
    Builder b(abi.big_endian);
    // Unrestricted ioctls are what permits the answer of ioctl_retry. The last two zeros are the
    // device's major and minor, and a major of 0 has the kernel choose one.
    b.u32(FUSE_KERNEL_VERSION).u32(minor).u32(0).u32(CUSE_UNRESTRICTED_IOCTL).u32(most).u32(most).u32(0).u32(0);
    for (int i = 0; i < 10; i++)
        b.u32(0);
    const std::string info = "DEVNAME=" + device_name;
    // The terminating NUL is sent as well, because CUSE refuses device information that does not
    // end in one.
    b.bytes({reinterpret_cast<const std::uint8_t *>(info.c_str()), info.size() + 1});
    return b.take();
}

}  // namespace emu::fuse_wire
