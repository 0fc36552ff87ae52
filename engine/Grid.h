#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vantorel {

// A float grid, row-major: Values holds Rows x Cols entries.
struct Grid {
    std::vector<float> Values;
    std::int32_t Rows = 0;
    std::int32_t Cols = 0;

    // Takes over the given array without copying it.
    static Grid FromArray(std::vector<float> values, std::int32_t rows, std::int32_t cols) {
        return Grid{std::move(values), rows, cols};
    }
};

} // namespace vantorel
