/*
 * Turns a frame's star list into a coarse map of how star size and shape vary over the field.
 * ShapeOf keeps the usable stars, takes their median FWHM as the reference, bins them through
 * CellValues for the size grid and averages their ellipticities in a separate 3x3 grid. Both grids
 * find their cells with CellIndex, so they share one orientation.
 */
#include "engine/measure/FieldMapper.h"

#include "common/Numeric.h"
#include "engine/measure/Stats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vantorel {

namespace {

// A grid larger than this is refused: the row count follows the frame's aspect ratio, and a frame a few pixels
// wide and very tall would otherwise ask for millions of cells.
constexpr std::int64_t kMaxCells = 1 << 16;

// The grid cell index along one axis: the integer part of the fraction times the cell count, clamped.
std::int32_t CellIndex(double fraction, std::int32_t cells) noexcept {
    // A fraction of 1 or more lands in the last cell and a negative one in the first, so a
    // centroid past the edge still gives a valid index. The cell count must be at least 1, or the
    // clamp bounds cross.
    return std::clamp(SaturatingInt32(fraction * cells), 0, cells - 1);
}

} // namespace

bool FieldMapper::IsMeasured(const Star& star) noexcept {
    // An unmeasured PsfFwhm is NaN, which fails the comparison with 0 and needs no test of its
    // own.
    return !star.Saturated && star.PsfFwhm > 0 && !std::isnan(star.WeightedEllip);
}

std::vector<Star> FieldMapper::Measured(std::span<const Star> stars) {
    std::vector<Star> measured;
    for (const Star& star : stars) {
        if (IsMeasured(star))
            measured.push_back(star);
    }
    return measured;
}

std::vector<double> FieldMapper::CellValues(std::span<const Star> stars, std::int32_t width, std::int32_t height,
                                            std::int32_t columns, std::int32_t rows) {
    if (columns <= 0 || rows <= 0 || static_cast<std::int64_t>(columns) * rows > kMaxCells)
        return {};
    std::vector<std::vector<double>> cells(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    for (const Star& star : stars) {
        const std::int32_t column = CellIndex(star.X / width, columns);
        // With height 3000 and 4 rows, Y = 2999 gives fraction 0 and row 0, while Y = 0 gives 2999
        // / 3000 and row 3.
        const std::int32_t row = CellIndex((height - 1 - star.Y) / height, rows);
        cells[static_cast<std::size_t>(column) + static_cast<std::size_t>(columns) * row].push_back(star.PsfFwhm);
    }
    std::vector<double> values;
    values.reserve(cells.size());
    for (std::vector<double>& cell : cells) {
        values.push_back(cell.size() >= kMinCellStars ? Stats::Median(std::span<double>(cell))
                                                      : std::numeric_limits<double>::quiet_NaN());
    }
    return values;
}

std::optional<FieldShape> FieldMapper::ShapeOf(std::span<const Star> stars, std::int32_t width, std::int32_t height,
                                               std::int32_t columns) {
    const std::vector<Star> measured = Measured(stars);
    if (measured.size() < kMinStars || width <= 0 || height <= 0)
        return std::nullopt;
    if (columns <= 0)
        return std::nullopt;
    // A 6000 x 4000 frame with 6 columns gets 6 * 4000 / 6000 = 4 rows, which keeps the cells
    // about square.
    const std::int32_t rows =
        std::max(2, SaturatingInt32(RoundHalfEven(static_cast<double>(columns) * height / width, 0)));
    if (static_cast<std::int64_t>(columns) * rows > kMaxCells)
        return std::nullopt;

    std::vector<double> fwhms;
    fwhms.reserve(measured.size());
    for (const Star& star : measured)
        fwhms.push_back(star.PsfFwhm);
    const double median = Stats::Median(std::span<double>(fwhms));
    if (median <= 0)
        return std::nullopt;

    const std::vector<double> cells = CellValues(measured, width, height, columns, rows);

    FieldShape shape;
    shape.E1.assign(9, 0.0);
    shape.E2.assign(9, 0.0);
    shape.Count.assign(9, 0);
    for (const Star& star : measured) {
        const std::int32_t column = CellIndex(star.X / width, 3);
        const std::int32_t row = CellIndex((height - 1 - star.Y) / height, 3);
        const std::size_t i = static_cast<std::size_t>(column + 3 * row);
        // An ellipse looks the same after half a turn, so the angle is doubled before averaging: 0
        // and 180 degrees then add up, and 0 and 90 cancel.
        const double a = star.WeightedAngle * 2 * std::numbers::pi / 180;
        const double e = star.WeightedEllip;
        shape.E1[i] += e * std::cos(a);
        // Negated: the map's rows run the other way from the plane's.
        shape.E2[i] -= e * std::sin(a);
        shape.Count[i] += 1;
    }
    for (std::size_t i = 0; i < 9; ++i) {
        if (shape.Count[i] > 0) {
            shape.E1[i] = RoundHalfEven(shape.E1[i] / shape.Count[i], 4);
            shape.E2[i] = RoundHalfEven(shape.E2[i] / shape.Count[i], 4);
        }
    }

    shape.Cols = columns;
    shape.Rows = rows;
    shape.Fwhm.reserve(cells.size());
    // With a frame median of 4.0, a cell median of 5.0 is stored as 1.25.
    for (double value : cells)
        shape.Fwhm.push_back(std::isnan(value) ? 0.0 : RoundHalfEven(value / median, 3));
    return shape;
}

} // namespace vantorel
