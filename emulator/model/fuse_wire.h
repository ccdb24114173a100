// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The messages of a booted box's kernel for its CUSE devices, as the box
// relays them raw (emulator/box/relay.h), read and answered in the box's
// own ABI: its byte order, its values of the open flags, of the errors and
// of the signals, as its hello announced them. Every field is read at its
// offset in the kernel's FUSE layout, which is the same on every machine
// but for the byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emu::fuse_wire {

// The box's ABI, from its hello.
struct BoxAbi {
    bool big_endian = false;
    int word_bits = 32;
    std::uint32_t ioc_sizebits = 14, ioc_dirbits = 2;
    std::vector<std::uint32_t> open_flags;  // the box's values, in the order of relay.h's list
    std::vector<int> errnos;                // the box's values, in the order of relay.h's list
    std::vector<int> signals;               // the box's values, in the order of relay.h's list

    // The record's open flags (open_flag's bits) of the box's open flags.
    std::uint32_t recorded_flags(std::uint32_t flags) const;
    // The box's number of this machine's errno; EIO's when it has none.
    int box_errno(int error) const;
    // This machine's number of the box's signal; 0 when it has none.
    int host_signal(int box_signal) const;
};

// Reads a hello; none, with `why`, when it is not one.
std::optional<BoxAbi> read_hello(std::span<const std::uint8_t> bytes, std::string &why);

// A field at an offset, in the box's byte order.
class Fields {
public:
    Fields(std::span<const std::uint8_t> bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}
    std::size_t size() const { return bytes_.size(); }
    std::uint64_t get(std::size_t offset, std::size_t width) const;
    std::uint32_t u32(std::size_t offset) const { return static_cast<std::uint32_t>(get(offset, 4)); }
    std::uint64_t u64(std::size_t offset) const { return get(offset, 8); }
    std::span<const std::uint8_t> from(std::size_t offset) const
    {
        return offset <= bytes_.size() ? bytes_.subspan(offset) : std::span<const std::uint8_t>{};
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool big_;
};

// Fields laid one after another, in the box's byte order.
class Builder {
public:
    explicit Builder(bool big_endian) : big_(big_endian) {}
    Builder &put(std::uint64_t value, std::size_t width);
    Builder &u32(std::uint32_t value) { return put(value, 4); }
    Builder &u64(std::uint64_t value) { return put(value, 8); }
    Builder &bytes(std::span<const std::uint8_t> more);
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    bool big_;
};

// A message of the box's kernel: its header, and the body after it.
struct Request {
    std::uint32_t opcode = 0;
    std::uint64_t unique = 0;
    std::uint32_t pid = 0;
    std::span<const std::uint8_t> body;
};
constexpr std::size_t in_header_size = 40;
// none, with `why`, when the bytes are no message of a kernel.
std::optional<Request> read_request(std::span<const std::uint8_t> message, bool big_endian, std::string &why);

// The bodies of the requests the devices take, each at least this long.
struct OpenIn {
    static constexpr std::size_t size = 8;
    std::uint32_t flags = 0;
};
struct ReadIn {
    static constexpr std::size_t size = 40;
    std::uint64_t fh = 0;
    std::uint32_t count = 0;
};
struct WriteIn {
    static constexpr std::size_t size = 40;
    std::uint64_t fh = 0;
    std::span<const std::uint8_t> data;
};
struct IoctlIn {
    static constexpr std::size_t size = 32;
    std::uint64_t fh = 0;
    std::uint32_t flags = 0, command = 0;
    std::uint64_t argument = 0;
    std::uint32_t in_size = 0;
    std::span<const std::uint8_t> data;
};
struct HandleIn {  // FLUSH and RELEASE: the open they are about
    static constexpr std::size_t size = 24;
    std::uint64_t fh = 0;
};
struct CuseInitIn {
    static constexpr std::size_t size = 16;
    std::uint32_t major = 0, minor = 0;
};

std::optional<OpenIn> read_open(const Request &r, bool big_endian);
std::optional<ReadIn> read_read(const Request &r, bool big_endian);
std::optional<WriteIn> read_write(const Request &r, bool big_endian);
std::optional<IoctlIn> read_ioctl(const Request &r, bool big_endian);
std::optional<HandleIn> read_handle(const Request &r, bool big_endian);
std::optional<CuseInitIn> read_cuse_init(const Request &r, bool big_endian);

// The replies: the out header and `body`, or an error (this machine's
// errno, given to the box's kernel as its own number).
std::vector<std::uint8_t> reply(const BoxAbi &abi, std::uint64_t unique, std::span<const std::uint8_t> body = {});
std::vector<std::uint8_t> error_reply(const BoxAbi &abi, std::uint64_t unique, int error);

std::vector<std::uint8_t> open_out(const BoxAbi &abi, std::uint64_t fh, std::uint32_t open_flags);
std::vector<std::uint8_t> write_out(const BoxAbi &abi, std::uint32_t size);
std::vector<std::uint8_t> ioctl_out(const BoxAbi &abi, std::int32_t result);
// An unrestricted ioctl asked again, with the bytes at `argument` copied in.
std::vector<std::uint8_t> ioctl_retry(const BoxAbi &abi, std::uint64_t argument, std::uint64_t size);
// The answer to CUSE_INIT: the device's name under /dev, its largest read
// and write, its requests unrestricted.
std::vector<std::uint8_t> cuse_init_out(const BoxAbi &abi, std::uint32_t minor, std::uint32_t most,
                                        const std::string &device_name);

}  // namespace emu::fuse_wire
