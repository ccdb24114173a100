// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The fuzzer's bytes, taken from the front; zeros once they run out. And
// check(), which turns a broken property into a crash that libFuzzer keeps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

class Bytes {
public:
    Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return size_ == 0; }
    std::uint8_t byte() { return size_ ? (size_--, *data_++) : 0; }
    int integer()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v = v << 8 | byte();
        return static_cast<int>(v);
    }
    std::vector<std::uint8_t> take(std::size_t n)
    {
        n = std::min(n, size_);
        std::vector<std::uint8_t> out(data_, data_ + n);
        data_ += n;
        size_ -= n;
        return out;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
};

inline void check(bool holds)
{
    if (!holds)
        std::abort();
}
