// Reads typed values off the front of a fuzz input. Once the bytes run out
// every read gives zero, so any input decodes to some parameter set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T take() {
        T value{};
        const size_t n = sizeof(T) < size_ ? sizeof(T) : size_;
        if (n > 0) {
            std::memcpy(&value, data_, n);
        }
        data_ += n;
        size_ -= n;
        return value;
    }
    // A whole number in [lo, hi].
    int32_t range(int32_t lo, int32_t hi) {
        const uint32_t span = static_cast<uint32_t>(hi - lo) + 1u;
        const uint32_t raw = take<uint32_t>();
        return span == 0 ? static_cast<int32_t>(raw) : lo + static_cast<int32_t>(raw % span);
    }
    bool flag() { return (take<uint8_t>() & 1) != 0; }
    // Picks one entry of a table.
    template <typename T, size_t N>
    T pick(const T (&table)[N]) {
        return table[take<uint8_t>() % N];
    }

    const uint8_t* rest() const { return data_; }
    size_t restSize() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};
