#include "engine/measure/Stats.h"

#include "common/Numeric.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <utility>

namespace vantorel {

namespace {

constexpr std::size_t kMaxChunk = 65536; // values per parallel chunk of MaxOrZero

} // namespace

double Stats::MedianOf3(double a, double b, double c) noexcept {
    const NanFirstLess less;
    if (less(b, a))
        std::swap(a, b);
    // a <= b
    if (less(c, b)) {
        b = c;
        if (less(b, a))
            b = a;
    }
    return b;
}

double Stats::Select(std::span<double> values, std::size_t k) {
    const NanFirstLess less;
    std::size_t lo = 0;
    std::size_t hi = values.size() - 1;
    while (lo < hi) {
        const double pivot = MedianOf3(values[lo], values[lo + (hi - lo) / 2], values[hi]);
        // Dutch national flag partition of [lo, hi]: [lo, lt) below, [lt, i) equal, (gt, hi] above.
        std::size_t lt = lo;
        std::size_t i = lo;
        std::size_t gt = hi + 1; // exclusive start of the "above" part
        while (i < gt) {
            const double v = values[i];
            if (less(v, pivot)) {
                std::swap(values[lt], values[i]);
                ++lt;
                ++i;
            } else if (less(pivot, v)) {
                --gt;
                std::swap(values[i], values[gt]);
            } else {
                ++i;
            }
        }
        if (k < lt)
            hi = lt - 1; // lt > lo here: k >= lo and k < lt
        else if (k >= gt)
            lo = gt;
        else
            return values[k];
    }
    return values[k];
}

double Stats::Median(std::span<double> values) {
    const std::size_t n = values.size();
    if (n == 0)
        return 0;
    const std::size_t k = n / 2;
    const double m = Select(values, k);
    if (n % 2 == 1)
        return m;
    // The lower middle value is the largest of the values left of k after the selection.
    double lower = values[0];
    const NanFirstLess less;
    for (std::size_t i = 1; i < k; ++i) {
        if (less(lower, values[i]))
            lower = values[i];
    }
    return (m + lower) * 0.5;
}

float Stats::MaxOrZero(std::span<const float> plane) {
    // max is exact and commutative, so the merge order cannot change the result.
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, plane.size(), kMaxChunk), 0.0f,
        [&](const tbb::blocked_range<std::size_t>& range, float best) {
            float local = 0.0f;
            for (std::size_t i = range.begin(); i < range.end(); ++i) {
                if (plane[i] > local)
                    local = plane[i];
            }
            return local > best ? local : best;
        },
        [](float a, float b) { return a > b ? a : b; });
}

} // namespace vantorel
