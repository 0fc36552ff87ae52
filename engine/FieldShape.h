#pragma once

#include <cstdint>
#include <vector>

namespace vantorel {

// The field map of star sizes and shapes: Cols x Rows cells, row-major, each with its FWHM, the mean (E1, E2)
// and the number of stars that went into it. A new map has no cells and four empty arrays.
struct FieldShape {
    std::int32_t Cols = 0;
    std::int32_t Rows = 0;
    std::vector<double> Fwhm;
    std::vector<double> E1;
    std::vector<double> E2;
    std::vector<std::int32_t> Count;
};

} // namespace vantorel
