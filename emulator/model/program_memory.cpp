// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "program_memory.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace emu {

namespace {

// An address in the program, which is a number to us.
void *at(std::uint64_t address)
{
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(address));  // NOLINT(performance-no-int-to-ptr)
}

std::size_t page_size()
{
    // Asked of the system on the first call only; later calls reuse the stored value.
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The highest end of a range that the kernel's access_ok takes, found by
// halving: a write of [page, end) to /dev/null is taken or refused with
// EFAULT before anything of it is read.
std::uint64_t user_space_end()
{
    static const std::uint64_t end = [] {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const std::uint64_t start = page_size();
        const auto takes = [&](std::uint64_t range_end) {
            // Any error counts as refused, so the search needs only the sign of the result.
            return syscall(SYS_write, null, at(start), static_cast<std::size_t>(range_end - start)) >= 0;
        };
        // `taken` stays an end that was accepted and `refused` one treated as too high; each pass
        // halves the gap, so about 64 writes leave them adjacent.
        std::uint64_t taken = 2 * start, refused = std::numeric_limits<std::uint64_t>::max();
        while (refused - taken > 1) {
            // Adding half the gap avoids the 64-bit overflow that `taken + refused` could cause.
            const std::uint64_t middle = taken + (refused - taken) / 2;
            (takes(middle) ? taken : refused) = middle;
        }
        close(null);
        return taken;
    }();
    return end;
}

}  // namespace

std::size_t ProgramMemory::read_some(std::uint64_t address, std::span<std::uint8_t> into) const
{
    if (into.empty())
        return 0;
    iovec ours{into.data(), into.size()}, theirs{at(address), into.size()};
    const ssize_t got = process_vm_readv(thread_, &ours, 1, &theirs, 1, 0);
    // A failed call (-1) also becomes 0, so callers detect failure by comparing the count with
    // what they asked for.
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::optional<std::vector<std::uint8_t>> ProgramMemory::read(std::uint64_t address, std::size_t size) const
{
    // The buffer is allocated in full before anything is read; a `size` of 0 yields an empty
    // vector, not nullopt.
    std::vector<std::uint8_t> bytes(size);
    if (read_some(address, bytes) != size)
        return std::nullopt;
    return bytes;
}

std::optional<std::string> ProgramMemory::read_string(std::uint64_t address, std::size_t most) const
{
    std::string text;
    std::vector<std::uint8_t> page(page_size());
    while (text.size() < most) {
        // With 4096-byte pages, address 0x1ffa leaves 6 bytes in its page; the next round starts
        // at 0x2000 and may take a whole page.
        const std::size_t in_page = page_size() - static_cast<std::size_t>(address % page_size());
        const std::size_t want = std::min(in_page, most - text.size());
        const std::size_t got = read_some(address, std::span(page).first(want));
        // Only the first `got` bytes are searched, since those after them may be left from the
        // previous round.
        const auto end = std::find(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(got), 0);
        text.append(page.begin(), end);
        // Tested before the short read, so a string whose NUL came before the unreadable part is
        // still returned.
        if (end != page.begin() + static_cast<std::ptrdiff_t>(got))
            return text;
        if (got < want)
            return std::nullopt;
        address += want;
    }
    return std::nullopt;
}

std::size_t ProgramMemory::write_some(std::uint64_t address, std::span<const std::uint8_t> bytes) const
{
    if (bytes.empty())
        return 0;
    // iovec has no const form; process_vm_writev only reads from the local side.
    iovec ours{const_cast<std::uint8_t *>(bytes.data()), bytes.size()}, theirs{at(address), bytes.size()};
    const ssize_t put = process_vm_writev(thread_, &ours, 1, &theirs, 1, 0);
    return put > 0 ? static_cast<std::size_t>(put) : 0;
}

bool in_user_space(std::uint64_t address, std::uint64_t size)
{
    // Unsigned addition wraps: 0xfffffffffffff000 + 0x2000 gives 0x1000, below `address`, and is
    // refused.
    const std::uint64_t end = address + size;
    return end >= address && end <= user_space_end();
}

}  // namespace emu
