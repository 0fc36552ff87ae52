#pragma once

#include <span>

namespace vantorel {

// Second moments of a box of weights.
class Moments {
public:
    struct Result {
        double Cx = 0;        // weighted centroid column, relative to the box's left column
        double Cy = 0;        // weighted centroid row, relative to the box's top row
        double SemiMajor = 1; // sqrt of the larger eigenvalue of the moment matrix, at least 1
        double SemiMinor = 1; // sqrt of the smaller eigenvalue, at least 0.1
    };

    // values: boxWidth x boxHeight weights, row-major. A box whose weights do not sum above 0 gives the box
    // centre (w/2, h/2) and axes (1, 1).
    static Result Measure(std::span<const double> values, int boxWidth, int boxHeight);
};

} // namespace vantorel
