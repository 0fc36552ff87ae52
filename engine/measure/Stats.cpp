#include "engine/measure/Stats.h"

#include "common/Numeric.h"
#include "engine/FloatArray.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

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
    // NaN orders before every number: gather the NaNs at the front in one pass, then select among the numbers
    // with the plain order (introselect: quickselect with a median-of-3 pivot, falling back to heap selection).
    // The k-th smallest value is unique whatever the partition steps, so this gives the same value as any
    // other exact selection.
    std::size_t nans = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i]))
            std::swap(values[i], values[nans++]);
    }
    if (k < nans)
        return values[k];
    std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(nans),
                     values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

namespace {

constexpr std::size_t kSampledMedianMinimum = 8192; // below this a plain selection is as fast
constexpr std::size_t kSampleSize = 1024;           // values sampled to bracket the median
constexpr std::size_t kBracketHalfWidth = 64;       // sample ranks each side of the median's rank
constexpr std::size_t kReusedBufferLimit = 1 << 18; // values: larger brackets get a buffer of their own

// The median by bracketing (Floyd and Rivest, CACM 18(3), 1975): a fixed sample gives two
// values that very likely enclose the middle ranks; one pass counts the values below the bracket and gathers
// those inside it, and the selection runs on that small set only. The ranks are exact, so the result is the
// same as that of a full selection; none when the bracket misses the middle ranks or a value is NaN.
std::optional<double> BracketedMedian(std::span<const double> values) {
    const std::size_t n = values.size();
    const std::size_t k = n / 2;
    std::array<double, kSampleSize> sample;
    for (std::size_t i = 0; i < kSampleSize; ++i) {
        sample[i] = values[(i * n) / kSampleSize];
        if (std::isnan(sample[i]))
            return std::nullopt; // a plain sort over NaN is undefined
    }
    std::sort(sample.begin(), sample.end());
    const std::size_t rank = (k * kSampleSize) / n;
    const double low = sample[rank >= kBracketHalfWidth ? rank - kBracketHalfWidth : 0];
    const double high = sample[std::min(kSampleSize - 1, rank + kBracketHalfWidth)];

    // One branch-free pass: every value is written to the next free slot, which only advances for a value
    // inside the bracket (the slot index is capped, so an overfull bracket only overwrites the last slot and is
    // then refused). A NaN lands on neither side, so a run holding one is handed back to the full selection.
    // Runs up to a few tiles reuse a per-thread buffer; larger ones get a buffer of their own that is freed
    // again, so no thread keeps a frame-sized allocation.
    const std::size_t capacity = n / 4 + 1;
    thread_local std::vector<double, DefaultInitAllocator<double>> reused;
    std::vector<double, DefaultInitAllocator<double>> own;
    auto& buffer = capacity <= kReusedBufferLimit ? reused : own;
    if (buffer.size() < capacity)
        buffer.resize(capacity);
    double* out = buffer.data();
    const std::size_t last = capacity - 1;
    std::size_t below = 0;
    std::size_t count = 0;
    std::size_t nans = 0;
    for (double v : values) {
        below += v < low ? 1 : 0;
        nans += v != v ? 1 : 0;
        out[std::min(count, last)] = v;
        count += (v >= low) & (v <= high) ? 1 : 0;
    }
    if (nans != 0 || count > last)
        return std::nullopt;
    const std::span<double> inside(out, count);
    // Both middle ranks (k - 1 and k for an even count) must fall inside the bracket.
    const bool even = n % 2 == 0;
    if (below > k || (even && below == k) || k >= below + inside.size())
        return std::nullopt;
    const std::size_t at = k - below;
    std::nth_element(inside.begin(), inside.begin() + static_cast<std::ptrdiff_t>(at), inside.end());
    const double m = inside[at];
    if (!even)
        return m;
    const double lower = *std::max_element(inside.begin(), inside.begin() + static_cast<std::ptrdiff_t>(at));
    return (m + lower) * 0.5;
}

} // namespace

double Stats::Median(std::span<double> values) {
    const std::size_t n = values.size();
    if (n == 0)
        return 0;
    if (n >= kSampledMedianMinimum) {
        if (const auto median = BracketedMedian(values))
            return *median;
    }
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
