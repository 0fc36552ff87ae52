#pragma once

#include "engine/FieldShape.h"
#include "engine/Star.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantorel {

// The field map of a frame: a grid of relative star sizes and a 3x3 grid of mean ellipticities.
//
// Orientation: row 0 of both grids holds the stars with the largest Star::Y (the last rows of the analysis plane,
// the top of a frame displayed with its first row at the bottom) and column 0 the smallest Star::X. E2 is taken
// in that flipped orientation, so it is the negated e2 of the analysis plane.
class FieldMapper {
public:
    // Fewer measured stars than this give no map.
    static constexpr std::size_t kMinStars = 40;
    // Columns of the FWHM grid of a frame's map (the analysis and a map rebuilt from stored stars alike).
    static constexpr std::int32_t kColumns = 6;
    // Cells of the FWHM grid with fewer stars than this have no value.
    static constexpr std::size_t kMinCellStars = 3;

    // True for a star the map uses: not saturated, a PsfFwhm above 0 and a weighted ellipticity.
    static bool IsMeasured(const Star& star) noexcept;

    // The stars the map uses, in list order.
    static std::vector<Star> Measured(std::span<const Star> stars);

    // The median PsfFwhm of the stars in each of columns x rows cells (index column + columns * row, row 0 at the
    // largest Y), or NaN for a cell with fewer than 3 stars.
    static std::vector<double> CellValues(std::span<const Star> stars, std::int32_t width, std::int32_t height,
                                          std::int32_t columns, std::int32_t rows);

    // The field map of the frame's stars with the given number of columns (rows follow the frame's aspect, at
    // least 2), or none with fewer than 40 measured stars, an empty frame or no positive median FWHM. Fwhm cells
    // are relative to the frame's median (3 decimals, 0 for a cell with fewer than 3 stars); E1 and E2 are the
    // mean ellipticity components of the 3x3 cells (4 decimals, 0 for an empty cell).
    static std::optional<FieldShape> ShapeOf(std::span<const Star> stars, std::int32_t width, std::int32_t height,
                                             std::int32_t columns);
};

} // namespace vantorel
