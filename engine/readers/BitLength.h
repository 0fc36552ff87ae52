#pragma once

#include <array>
#include <cstdint>

namespace vantorel {

// Number of significant bits of each byte value: 0 for 0, 1 for 1, 2 for 2 and 3, ..., 8 for 128 to 255. The Rice
// decoder uses it to find the highest set bit of a byte. Built by the compiler, so concurrent first use is safe.
inline constexpr std::array<std::uint8_t, 256> BitLengthTable = [] {
    std::array<std::uint8_t, 256> table{};
    for (int value = 1; value < 256; ++value) {
        int bits = 0;
        for (int rest = value; rest != 0; rest >>= 1)
            ++bits;
        table[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(bits);
    }
    return table;
}();

constexpr int BitLength(std::uint8_t value) noexcept {
    return BitLengthTable[value];
}

} // namespace vantorel
