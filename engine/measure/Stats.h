#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

namespace vantorel {

// The median, selection and maximum routines every measure shares. Values are ordered as numbers with NaN
// before every number (NanFirstLess), so NaN inputs never make a selection undefined.
class Stats {
public:
    // The median absolute deviation of Gaussian noise times this is its sigma (1 / the 0.75 quantile of the
    // standard normal, to the four decimals the measures are defined with).
    static constexpr double kMadToSigma = 1.4826;

    // The median of a run the caller owns, reordering it: 0 for no values, the middle value for an odd count,
    // the mean of the two middle values for an even count. Exact, by selection (no sort); large runs without NaN
    // select among the values bracketed by a fixed sample, with the same result.
    static double Median(std::span<double> values);

    // The same median over any range of numbers (doubles, floats, a const vector ...); the values are copied
    // first and the input is left as it is. A non-const std::vector<double> lands here too: pass
    // std::span<double>(v) to select in place and save the copy.
    template <std::ranges::input_range R>
    static double Median(const R& values) {
        std::vector<double> copy;
        if constexpr (std::ranges::sized_range<R>)
            copy.reserve(std::ranges::size(values));
        for (const auto& v : values)
            copy.push_back(static_cast<double>(v));
        return Median(std::span<double>(copy));
    }

    // The median of float values and the median of their absolute deviations from it, to the bit what Median
    // gives over the values as doubles and then over |value - median| (the tile background and noise). By
    // histogram selection on order-preserving integer keys, linear and without sorting. None when a value is NaN
    // or -0 (whose order against +0 the plain selection leaves to chance) or the median is not finite: the
    // caller then takes Median itself.
    static std::optional<std::pair<double, double>> MedianAndDeviation(std::span<const float> values);

    // The same median and median absolute deviation, to the bit, for whole-number samples (as cameras and most
    // readers give them), by counting them in unit bins: one pass checks the values and counts them in a narrow
    // window of 1,024 units around a sampled median; only when the middle values or the deviations reach past it,
    // a pass that finds their range and one that counts them in a window of 65,536 units follow.
    // The values are a rectangle of a row-major plane: `rows` rows of `width` values, row starts `stride` values
    // apart. With a result, `maximum` is the rectangle's largest value starting from 0, as MaxOrZero gives it.
    // None when a value is not a whole number of at most 2^22 in size (NaN, infinities and -0 included), when the
    // values the median and the deviation need lie beyond the 65,536 counted units, or for no values: the caller
    // then takes MedianAndDeviation.
    static std::optional<std::pair<double, double>> WholeMedianAndDeviation(const float* first, std::size_t width,
                                                                            std::size_t rows, std::size_t stride,
                                                                            float& maximum);

    // Median over the floats as doubles, to the bit: runs of whole numbers by counting them in unit bins around a
    // sampled median, others (and whole numbers whose middle lies outside those bins) by the counting selection of
    // MedianAndDeviation, the plain selection when a value is NaN or -0. The values are left as they are.
    static double MedianOfFloats(std::span<const float> values);

    // The k-th smallest value (0-based, k < size), leaving the values partitioned around position k: nothing
    // left of k is greater, nothing right of k is smaller. In-place selection, linear on average.
    static double Select(std::span<double> values, std::size_t k);

    // The middle value of the three, NaN ordered first.
    static double MedianOf3(double a, double b, double c) noexcept;

    // The largest value of the plane, starting from 0: 0 when no value is greater than 0; NaN never wins.
    // Runs in parallel over chunks of 65,536 values.
    static float MaxOrZero(std::span<const float> plane);
};

} // namespace vantorel
