#pragma once

#include <cstdint>

namespace vantorel {

// A plate solution. Nothing in the program solves plates; the record is kept with cached results.
struct PlateSolution {
    double RaDeg = 0;
    double DecDeg = 0;
    double PixelScaleArcsec = 0;
    double RotationDeg = 0;
    double FovWidthDeg = 0;
    double FovHeightDeg = 0;
    std::int32_t Matched = 0;
    std::int32_t SensorWidth = 0;
    std::int32_t SensorHeight = 0;
    double CdXX = 0;
    double CdXY = 0;
    double CdYX = 0;
    double CdYY = 0;

    // A sensor width and at least one CD element that is not 0 (a NaN element counts as not 0).
    bool HasWcs() const noexcept {
        return SensorWidth > 0 && (!(CdXX == 0) || !(CdXY == 0) || !(CdYX == 0) || !(CdYY == 0));
    }
};

} // namespace vantorel
