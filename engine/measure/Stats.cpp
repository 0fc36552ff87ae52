#include "engine/measure/Stats.h"

#include "common/Numeric.h"
#include "engine/FloatArray.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

constexpr std::size_t kKeyBins = 1024;           // bins per counting round: four interleaved copies fit in L1
constexpr std::size_t kSmallKeySet = 64;         // fewer keys are selected by nth_element directly
constexpr std::size_t kBracketMinimum = 16384;   // keys: smaller sets go straight to counting
constexpr std::size_t kKeySampleSize = 1024;     // keys sampled to bracket the wanted rank
constexpr std::size_t kKeyBracketHalfWidth = 48; // sample ranks each side of the wanted one (3 sigma)
constexpr std::size_t kReusedKeyLimit = 1 << 18; // values: larger runs get scratch of their own

// Order-preserving key of a float: the unsigned keys compare as the numbers do (a negative number has all its
// bits flipped, a positive one its sign bit set). -0 gets a key just below +0 and NaN keys land outside the
// numbers, so callers keep both out.
inline std::uint32_t FloatKey(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto mask = static_cast<std::uint32_t>(static_cast<std::int32_t>(bits) >> 31) | 0x80000000u;
    return bits ^ mask;
}

inline double KeyValue(std::uint32_t key) {
    const std::uint32_t mask = (key & 0x80000000u) != 0 ? 0x80000000u : 0xFFFFFFFFu;
    return static_cast<double>(std::bit_cast<float>(key ^ mask));
}

struct KeyScratch {
    std::vector<std::uint32_t, DefaultInitAllocator<std::uint32_t>> Keys;
    std::vector<std::uint32_t, DefaultInitAllocator<std::uint32_t>> Even;
    std::vector<std::uint32_t, DefaultInitAllocator<std::uint32_t>> Odd;
    std::vector<double, DefaultInitAllocator<double>> Run;
    std::vector<double, DefaultInitAllocator<double>> Exact;
    std::array<std::uint32_t, 4 * kKeyBins> Counts;
};

// From a sample of keys spread evenly over n keys: the lowest key and width of a bracket that very likely
// holds rank r of all the keys (kKeyBracketHalfWidth sample ranks each side of rank r's place in the sample).
std::pair<std::uint32_t, std::uint32_t> SampleBracket(std::array<std::uint32_t, kKeySampleSize>& sample, std::size_t r,
                                                      std::size_t n) {
    const std::size_t rank = (r * kKeySampleSize) / n;
    const std::size_t lowRank = rank >= kKeyBracketHalfWidth ? rank - kKeyBracketHalfWidth : 0;
    const std::size_t highRank = std::min(kKeySampleSize - 1, rank + kKeyBracketHalfWidth);
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(lowRank), sample.end());
    const std::uint32_t low = sample[lowRank]; // the second selection may move it
    std::nth_element(sample.begin() + static_cast<std::ptrdiff_t>(lowRank + 1),
                     sample.begin() + static_cast<std::ptrdiff_t>(highRank), sample.end());
    return {low, sample[highRank] - low};
}

// A key found by SelectKey, with how many of the keys are smaller and how many equal it.
struct RankedKey {
    std::uint32_t Key = 0;
    std::size_t Below = 0;
    std::size_t Equal = 0;
};

// The key of rank r (0-based, r < n) among n keys, by counting: each round splits the keys' range into
// kKeyBins equal bins, counts the keys of each bin, keeps only the bin holding rank r and goes on with its keys.
// A bin one key wide ends it. The range shrinks by the bin count each round, so there are at most four rounds.
RankedKey SelectKey(const std::uint32_t* keys, std::size_t n, std::size_t r, KeyScratch& scratch) {
    std::size_t base = 0; // keys below the current set
    int round = 0;
    // A large set first narrows to the keys between two sampled keys that very likely enclose rank r: one pass
    // instead of a counting round and a gathering round over all the keys.
    if (n >= kBracketMinimum) {
        std::array<std::uint32_t, kKeySampleSize> sample;
        for (std::size_t i = 0; i < kKeySampleSize; ++i)
            sample[i] = keys[(i * n) / kKeySampleSize];
        const auto [low, width] = SampleBracket(sample, r, n);

        // Branch-free: every key is written to the next free slot, which only advances for a key inside the
        // bracket (key - low wraps around for keys below it), so the buffer needs one slot more than the keys.
        if (scratch.Even.size() < n + 1)
            scratch.Even.resize(n + 1);
        std::uint32_t* out = scratch.Even.data();
        std::size_t below = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            below += keys[i] < low ? 1 : 0;
            out[count] = keys[i];
            count += keys[i] - low <= width ? 1 : 0;
        }
        if (below <= r && r < below + count) {
            keys = out;
            n = count;
            r -= below;
            base = below;
            round = 1;
        }
    }
    for (;; ++round) {
        if (n <= kSmallKeySet) {
            std::array<std::uint32_t, kSmallKeySet> small;
            std::copy(keys, keys + n, small.begin());
            std::nth_element(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(r),
                             small.begin() + static_cast<std::ptrdiff_t>(n));
            RankedKey found{small[r], base, 0};
            for (std::size_t i = 0; i < n; ++i) {
                found.Below += small[i] < found.Key ? 1 : 0;
                found.Equal += small[i] == found.Key ? 1 : 0;
            }
            return found;
        }
        std::uint32_t lo = keys[0];
        std::uint32_t hi = keys[0];
        for (std::size_t i = 1; i < n; ++i) {
            lo = std::min(lo, keys[i]);
            hi = std::max(hi, keys[i]);
        }
        if (lo == hi)
            return {lo, base, n};
        int shift = 0;
        while (((hi - lo) >> shift) >= kKeyBins)
            ++shift;

        // Four interleaved sets of counters, so that a run of equal keys does not wait on one counter.
        std::uint32_t* counts = scratch.Counts.data();
        std::fill(scratch.Counts.begin(), scratch.Counts.end(), 0u);
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++counts[(keys[i] - lo) >> shift];
            ++counts[kKeyBins + ((keys[i + 1] - lo) >> shift)];
            ++counts[2 * kKeyBins + ((keys[i + 2] - lo) >> shift)];
            ++counts[3 * kKeyBins + ((keys[i + 3] - lo) >> shift)];
        }
        for (; i < n; ++i)
            ++counts[(keys[i] - lo) >> shift];
        std::size_t below = 0;
        std::size_t inBin = 0;
        std::uint32_t bin = 0;
        for (;; ++bin) {
            inBin = std::size_t{counts[bin]} + counts[kKeyBins + bin] + counts[2 * kKeyBins + bin] +
                    counts[3 * kKeyBins + bin];
            if (r < below + inBin)
                break;
            below += inBin;
        }
        base += below;
        if (shift == 0)
            return {lo + bin, base, inBin};
        r -= below;

        // Gather the bin's keys, branch-free: every key is written to the next free slot, which only advances
        // for a key of the bin (so the buffer needs one slot more than the bin holds). The rounds alternate
        // between two buffers, as the keys read are those the previous round gathered.
        auto& buffer = round % 2 == 0 ? scratch.Even : scratch.Odd;
        if (buffer.size() < inBin + 1)
            buffer.resize(inBin + 1);
        std::uint32_t* out = buffer.data();
        std::size_t count = 0;
        for (i = 0; i < n; ++i) {
            out[count] = keys[i];
            count += ((keys[i] - lo) >> shift) == bin ? 1 : 0;
        }
        keys = out;
        n = inBin;
    }
}

// The largest key below `limit`, 0 when none is (no number has key 0: it is a NaN's). Branch-free, so that
// keys on both sides of the limit in random order cost no mispredictions.
std::uint32_t LargestKeyBelow(const std::uint32_t* keys, std::size_t n, std::uint32_t limit) {
    std::uint32_t largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t below = 0u - static_cast<std::uint32_t>(keys[i] < limit); // all ones when below
        largest = std::max(largest, keys[i] & below);
    }
    return largest;
}

// The median of the n keys in the scratch, as Median computes it (the mean of the two middle values for an even
// count).
double MedianOfKeys(std::size_t n, KeyScratch& scratch) {
    const std::size_t k = n / 2;
    const std::uint32_t* keys = scratch.Keys.data();
    const RankedKey middle = SelectKey(keys, n, k, scratch);
    double median = KeyValue(middle.Key);
    if (n % 2 == 0) {
        // The lower middle value (rank k - 1) is the same number when fewer than k keys are smaller, else the
        // largest smaller one.
        const double lower = middle.Below < k ? median : KeyValue(LargestKeyBelow(keys, n, middle.Key));
        median = (median + lower) * 0.5;
    }
    return median;
}

// Fills the scratch with the keys of the values; false when a value is NaN or -0, which have no place among the
// keys. Runs up to a few tiles use the reused per-thread scratch, larger ones scratch of their own (`own`),
// freed again with it.
KeyScratch* PrepareKeys(std::span<const float> values, std::unique_ptr<KeyScratch>& own) {
    const std::size_t n = values.size();
    thread_local KeyScratch reused;
    if (n > kReusedKeyLimit)
        own = std::make_unique<KeyScratch>();
    KeyScratch& scratch = own ? *own : reused;
    if (scratch.Keys.size() < n)
        scratch.Keys.resize(n);
    std::uint32_t* keys = scratch.Keys.data();
    std::uint32_t unordered = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(values[i]);
        unordered |= static_cast<std::uint32_t>((bits & 0x7FFFFFFFu) > 0x7F800000u) |
                     static_cast<std::uint32_t>(bits == 0x80000000u); // NaN or -0
        keys[i] = FloatKey(values[i]);
    }
    return unordered != 0 ? nullptr : &scratch;
}

std::pair<double, double> MedianAndDeviationOfKeys(std::span<const float> values, KeyScratch& scratch) {
    const std::size_t n = values.size();
    const std::size_t k = n / 2;
    std::uint32_t* keys = scratch.Keys.data();
    const double median = MedianOfKeys(n, scratch);
    if (!std::isfinite(median))
        return {median, 0};

    // The deviations are doubles that need not be floats. Their keys are the bits of the nearest float: rounding
    // is monotone, so the deviations under one key are a run of the sorted deviations, and counting the keys
    // finds the run holding the middle ranks; only that run is compared as doubles. The bits of a non-negative
    // float already order as its value.
    const auto deviationOf = [&](std::size_t i) { return std::abs(static_cast<double>(values[i]) - median); };
    const auto keyOf = [](double deviation) { return std::bit_cast<std::uint32_t>(static_cast<float>(deviation)); };

    // The candidates: the deviations between two sampled keys that very likely enclose the middle ranks, gathered
    // in one pass (as in SelectKey), else all of them.
    std::size_t candidates = 0;
    std::size_t candidatesBelow = 0; // deviations below the candidates
    bool bracketed = false;
    if (n >= kBracketMinimum) {
        std::array<std::uint32_t, kKeySampleSize> sample;
        for (std::size_t i = 0; i < kKeySampleSize; ++i)
            sample[i] = keyOf(deviationOf((i * n) / kKeySampleSize));
        const auto [low, width] = SampleBracket(sample, k, n);
        if (scratch.Run.size() < n + 1)
            scratch.Run.resize(n + 1);
        double* out = scratch.Run.data();
        std::size_t below = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = deviationOf(i);
            const std::uint32_t key = keyOf(d);
            below += key < low ? 1 : 0;
            out[count] = d;
            count += key - low <= width ? 1 : 0;
        }
        // Both middle ranks (k - 1 and k for an even count) must be candidates.
        const bool even = n % 2 == 0;
        if (below <= k && !(even && below == k) && k < below + count) {
            candidates = count;
            candidatesBelow = below;
            bracketed = true;
        }
    }
    if (!bracketed) {
        if (scratch.Run.size() < n)
            scratch.Run.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            scratch.Run[i] = deviationOf(i);
        candidates = n;
        candidatesBelow = 0;
    }
    const double* candidate = scratch.Run.data();
    for (std::size_t j = 0; j < candidates; ++j)
        keys[j] = keyOf(candidate[j]);
    const std::size_t rank = k - candidatesBelow;
    const RankedKey run = SelectKey(keys, candidates, rank, scratch);
    if (scratch.Exact.size() < run.Equal + 1)
        scratch.Exact.resize(run.Equal + 1);
    double* exact = scratch.Exact.data();
    std::size_t count = 0;
    for (std::size_t j = 0; j < candidates; ++j) {
        exact[count] = candidate[j];
        count += keys[j] == run.Key ? 1 : 0;
    }
    const std::size_t at = rank - run.Below;
    std::nth_element(exact, exact + at, exact + run.Equal);
    double deviation = exact[at];
    if (n % 2 == 0) {
        // Rank k - 1 is in the run, or else it is the largest candidate below the run (there is one: the
        // candidates hold both middle ranks).
        double lower = 0;
        if (at > 0) {
            lower = *std::max_element(exact, exact + at);
        } else {
            for (std::size_t j = 0; j < candidates; ++j)
                lower = std::max(lower, keys[j] < run.Key ? candidate[j] : 0.0);
        }
        deviation = (deviation + lower) * 0.5;
    }
    return {median, deviation};
}

} // namespace

std::optional<std::pair<double, double>> Stats::MedianAndDeviation(std::span<const float> values) {
    if (values.empty())
        return std::pair{0.0, 0.0};
    std::unique_ptr<KeyScratch> own;
    KeyScratch* scratch = PrepareKeys(values, own);
    if (scratch == nullptr)
        return std::nullopt;
    const auto result = MedianAndDeviationOfKeys(values, *scratch);
    if (!std::isfinite(result.first))
        return std::nullopt;
    return result;
}

namespace {

constexpr float kWholeLimit = 4194304.0f;      // 2^22: larger values are not counted in unit bins
constexpr float kRounder = 12582912.0f;        // 1.5 x 2^23: v + this is rounded to a whole number for |v| <= 2^22
constexpr std::int32_t kWholeWindow = 65536;   // unit bins counted (16-bit samples fit); values beyond go to end bins
constexpr std::size_t kWholeSampleSize = 1024; // values sampled to centre the window on a wider range

// The whole number v is, for |v| <= kWholeLimit: v + kRounder lies in [2^23, 2^24], where floats are the whole
// numbers in order, so its bits count up from those of kRounder. Plain float and integer arithmetic, which the
// compiler vectorises (a float-to-int conversion of an unchecked value would be undefined).
inline std::int32_t WholeOf(float rounded) {
    return std::bit_cast<std::int32_t>(rounded) - std::bit_cast<std::int32_t>(kRounder);
}

// One pass over the rectangle: the smallest and largest whole number, and whether every value is a whole number
// within kWholeLimit other than -0 (NaN and infinities are not).
struct WholeScan {
    std::int32_t Lowest = 0;
    std::int32_t Highest = 0;
    bool Whole = false;
};

WholeScan ScanWhole(const float* first, std::size_t width, std::size_t rows, std::size_t stride) {
    std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
    std::int32_t highest = std::numeric_limits<std::int32_t>::min();
    std::uint32_t broken = 0;
    for (std::size_t y = 0; y < rows; ++y) {
        const float* in = first + y * stride;
        for (std::size_t x = 0; x < width; ++x) {
            const float v = in[x];
            const float rounded = v + kRounder;
            const std::int32_t whole = WholeOf(rounded);
            broken |= static_cast<std::uint32_t>(rounded - kRounder != v) |
                      static_cast<std::uint32_t>(v > kWholeLimit) | static_cast<std::uint32_t>(v < -kWholeLimit) |
                      static_cast<std::uint32_t>(std::bit_cast<std::uint32_t>(v) == 0x80000000u);
            lowest = std::min(lowest, whole);
            highest = std::max(highest, whole);
        }
    }
    return {lowest, highest, broken == 0};
}

} // namespace

namespace {

// The median of n whole numbers counted in unit bins: bins[b] for b in [1, over) counts the value base + b - 1,
// bins[0] the values below base and bins[over] those above. None when a middle value lies in an end bin.
std::optional<double> MedianOfBins(const std::uint32_t* bins, std::int32_t base, std::int32_t over, std::size_t n) {
    // The value of rank k, and for an even count the mean with rank k - 1, as Median gives it.
    const std::size_t k = n / 2;
    const bool even = n % 2 == 0;
    const std::size_t lowRank = even ? k - 1 : k;
    std::size_t seen = 0;
    std::int32_t bin = 0;
    while (seen + bins[bin] <= lowRank)
        seen += bins[bin++];
    const std::int32_t lowBin = bin;
    while (seen + bins[bin] <= k)
        seen += bins[bin++];
    if (lowBin == 0 || bin == over)
        return std::nullopt; // a middle value lies outside the window
    const auto valueOf = [&](std::int32_t b) { return static_cast<double>(base + b - 1); };
    return even ? (valueOf(bin) + valueOf(lowBin)) * 0.5 : valueOf(bin);
}

// The median and the median absolute deviation of the counted values, with the same bins as MedianOfBins.
std::optional<std::pair<double, double>> MedianAndDeviationOfBins(const std::uint32_t* bins, std::int32_t base,
                                                                  std::int32_t over, std::size_t n) {
    const std::optional<double> middle = MedianOfBins(bins, base, over, n);
    if (!middle)
        return std::nullopt;
    const double median = *middle;
    const std::size_t k = n / 2;
    const bool even = n % 2 == 0;
    const std::size_t lowRank = even ? k - 1 : k;
    const auto valueOf = [&](std::int32_t b) { return static_cast<double>(base + b - 1); };

    // The deviations in increasing order: the bins at or below the median walking down and those above it
    // walking up, always the nearer one first. An end bin holding values is at least as far as its edge; if it
    // comes next, the window was too narrow.
    constexpr double kNone = std::numeric_limits<double>::infinity();
    std::int32_t left = static_cast<std::int32_t>(std::floor(median)) - base + 1;
    std::int32_t right = left + 1;
    std::size_t seen = 0;
    double lowDeviation = 0;
    bool lowFound = false;
    for (;;) {
        const bool leftEnd = left == 0;
        const bool rightEnd = right == over;
        const double toLeft = leftEnd && bins[0] == 0 ? kNone : median - valueOf(left);
        const double toRight = rightEnd && bins[over] == 0 ? kNone : valueOf(right) - median;
        const bool takeLeft = toLeft <= toRight;
        if (takeLeft ? leftEnd : rightEnd)
            return std::nullopt; // the next deviation lies outside the window (or none is left, which cannot be)
        const double deviation = takeLeft ? toLeft : toRight;
        seen += bins[takeLeft ? left-- : right++];
        if (!lowFound && seen > lowRank) {
            lowDeviation = deviation;
            lowFound = true;
        }
        if (seen > k)
            return std::pair{median, even ? (deviation + lowDeviation) * 0.5 : deviation};
    }
}

// The counting over the whole 65,536-unit window: one pass checks the values and finds their range, one counts.
std::optional<std::pair<double, double>> WideWholeMedianAndDeviation(const float* first, std::size_t width,
                                                                     std::size_t rows, std::size_t stride,
                                                                     float& maximum) {
    const std::size_t n = width * rows;
    const WholeScan scan = ScanWhole(first, width, rows, stride);
    if (!scan.Whole)
        return std::nullopt;
    // The largest value starting from 0, as MaxOrZero gives it for whole numbers (+0 when none is above 0).
    maximum = scan.Highest > 0 ? static_cast<float>(scan.Highest) : 0.0f;

    // The window of unit bins: from the smallest value when the values fit in it, else centred on the median of
    // a sample. Bin 0 counts the values below it, bin `over` those above it (none when they fit).
    const std::int32_t lowest = scan.Lowest;
    const std::int32_t highest = scan.Highest;
    std::int32_t base = lowest; // the value of bin 1
    if (highest - lowest >= kWholeWindow) {
        std::array<std::int32_t, kWholeSampleSize> sample;
        for (std::size_t i = 0; i < kWholeSampleSize; ++i) {
            const std::size_t at = (i * n) / kWholeSampleSize;
            sample[i] = WholeOf(first[(at / width) * stride + at % width] + kRounder);
        }
        const auto middle = sample.begin() + kWholeSampleSize / 2;
        std::nth_element(sample.begin(), middle, sample.end());
        base = std::max(lowest, *middle - kWholeWindow / 2);
    }
    const std::int32_t over = std::min(highest - base + 1, kWholeWindow) + 1;
    thread_local std::vector<std::uint32_t> counts;
    if (counts.size() < static_cast<std::size_t>(kWholeWindow) + 2)
        counts.resize(static_cast<std::size_t>(kWholeWindow) + 2);
    std::uint32_t* bins = counts.data();
    std::fill(bins, bins + over + 1, 0u);
    if (base == lowest && over == highest - base + 2) {
        // Every value has a bin of its own, so none needs clamping.
        const std::int32_t offset = base - 1;
        for (std::size_t y = 0; y < rows; ++y) {
            const float* in = first + y * stride;
            for (std::size_t x = 0; x < width; ++x)
                ++bins[WholeOf(in[x] + kRounder) - offset];
        }
    } else {
        for (std::size_t y = 0; y < rows; ++y) {
            const float* in = first + y * stride;
            for (std::size_t x = 0; x < width; ++x) {
                const std::int32_t bin = WholeOf(in[x] + kRounder) - base + 1;
                ++bins[std::clamp(bin, 0, over)];
            }
        }
    }
    return MedianAndDeviationOfBins(bins, base, over, n);
}

constexpr std::int32_t kNarrowWindow = 1024; // unit bins of the first try: wide enough for the sky of most tiles
constexpr std::size_t kNarrowBins = kNarrowWindow + 2; // with the two end bins
constexpr std::size_t kNarrowRun = 256;                // values whose bins are worked out at once
constexpr std::size_t kNarrowSampleRows = 16;          // rows and columns of the sample that centres the window
constexpr std::size_t kNarrowSampleColumns = 4;

// The bins of up to kNarrowRun values of one row: the bin of a whole number v is v - shift clamped to [0, top]
// (exact: both are whole numbers below 2^23 in size, and top is below 2^15). Also marks values that are not whole
// numbers (NaN included) or are -0 in `broken`, and takes the largest and the smallest value into `highest` and
// `lowest` ("v > m ? v : m" and "v < m ? v : m": NaN never wins), which tell the caller whether every value lies
// within kWholeLimit. Plain float and integer arithmetic, eight values at a time; a value that is no whole number
// still gets a bin within [0, top].
inline void NarrowBinsOfRun(const float* in, std::size_t count, float shift, std::int16_t top, std::int16_t* index,
                            std::uint32_t& broken, float& highest, float& lowest) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128 rounder = _mm_set1_ps(kRounder);
    const __m128 shifts = _mm_set1_ps(shift);
    const __m128i tops = _mm_set1_epi16(top);
    const __m128i zero = _mm_setzero_si128();
    const __m128i negativeZero = _mm_set1_epi32(static_cast<std::int32_t>(0x80000000u));
    __m128 bad = _mm_setzero_ps();
    __m128i signedZeros = _mm_setzero_si128();
    __m128 most = _mm_set1_ps(highest);
    __m128 least = _mm_set1_ps(lowest);
    for (; x + 8 <= count; x += 8) {
        const __m128 a = _mm_loadu_ps(in + x);
        const __m128 b = _mm_loadu_ps(in + x + 4);
        bad = _mm_or_ps(bad, _mm_cmpneq_ps(_mm_sub_ps(_mm_add_ps(a, rounder), rounder), a));
        bad = _mm_or_ps(bad, _mm_cmpneq_ps(_mm_sub_ps(_mm_add_ps(b, rounder), rounder), b));
        signedZeros = _mm_or_si128(signedZeros, _mm_or_si128(_mm_cmpeq_epi32(_mm_castps_si128(a), negativeZero),
                                                              _mm_cmpeq_epi32(_mm_castps_si128(b), negativeZero)));
        most = _mm_max_ps(a, most);
        most = _mm_max_ps(b, most);
        least = _mm_min_ps(a, least);
        least = _mm_min_ps(b, least);
        // A float beyond the int32 range (or NaN) converts to INT32_MIN and the 16-bit packing saturates, so the
        // clamp places every value in [0, top].
        const __m128i bins = _mm_packs_epi32(_mm_cvttps_epi32(_mm_sub_ps(a, shifts)),
                                             _mm_cvttps_epi32(_mm_sub_ps(b, shifts)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(index + x), _mm_min_epi16(_mm_max_epi16(bins, zero), tops));
    }
    broken |= static_cast<std::uint32_t>(_mm_movemask_ps(bad)) |
              static_cast<std::uint32_t>(_mm_movemask_epi8(signedZeros));
    alignas(16) std::array<float, 4> lanes;
    _mm_store_ps(lanes.data(), most);
    for (float lane : lanes)
        highest = lane > highest ? lane : highest;
    _mm_store_ps(lanes.data(), least);
    for (float lane : lanes)
        lowest = lane < lowest ? lane : lowest;
#endif
    const float topValue = top;
    for (; x < count; ++x) {
        const float v = in[x];
        broken |= static_cast<std::uint32_t>((v + kRounder) - kRounder != v) |
                  static_cast<std::uint32_t>(std::bit_cast<std::uint32_t>(v) == 0x80000000u);
        highest = v > highest ? v : highest;
        lowest = v < lowest ? v : lowest;
        float at = v - shift;
        at = at > 0.0f ? at : 0.0f;
        at = at < topValue ? at : topValue;
        index[x] = static_cast<std::int16_t>(at);
    }
}

// Adds one to the bin of each of the `count` values in four interleaved sets of `bins` counters, value j going to
// set j mod 4, so that a run of equal values does not wait on one counter.
inline void CountBins(const std::int16_t* index, std::size_t count, std::uint32_t* counts, std::size_t bins) {
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        ++counts[static_cast<std::size_t>(index[j])];
        ++counts[bins + static_cast<std::size_t>(index[j + 1])];
        ++counts[2 * bins + static_cast<std::size_t>(index[j + 2])];
        ++counts[3 * bins + static_cast<std::size_t>(index[j + 3])];
    }
    for (; j < count; ++j)
        ++counts[static_cast<std::size_t>(index[j])];
}

inline void MergeBins(const std::uint32_t* counts, std::size_t bins, std::uint32_t* merged) {
    for (std::size_t b = 0; b < bins; ++b)
        merged[b] = counts[b] + counts[bins + b] + counts[2 * bins + b] + counts[3 * bins + b];
}

constexpr std::size_t kRunMinimum = 64;                 // shorter runs go straight to the keys
constexpr std::int32_t kRunWindow = 256;                // unit bins for the median of a run
constexpr std::size_t kRunBins = kRunWindow + 2;        // with the two end bins
constexpr std::size_t kRunSampleSize = 15;              // values sampled to centre the window

// The median of a run of whole-number values by counting them in a window of unit bins around a sampled median,
// as WholeMedianAndDeviation does for a tile; none when a value is not a whole number of at most 2^22 in size
// (or is -0), or a middle value lies outside the window.
std::optional<double> WholeMedianOfRun(std::span<const float> values) {
    const std::size_t n = values.size();
    std::array<std::int32_t, kRunSampleSize> sample;
    for (std::size_t i = 0; i < kRunSampleSize; ++i)
        sample[i] = WholeOf(values[((2 * i + 1) * n) / (2 * kRunSampleSize)] + kRounder);
    const auto middle = sample.begin() + kRunSampleSize / 2;
    std::nth_element(sample.begin(), middle, sample.end());
    const std::int32_t base = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{*middle} - kRunWindow / 2, -(1 << 23), 1 << 23));
    const float shift = static_cast<float>(base - 1);
    constexpr std::int32_t over = kRunWindow + 1;

    std::array<std::uint32_t, 4 * kRunBins> counts{};
    std::array<std::int16_t, kNarrowRun> index;
    std::uint32_t broken = 0;
    float highest = 0.0f;
    float lowest = 0.0f;
    for (std::size_t x = 0; x < n; x += kNarrowRun) {
        const std::size_t count = std::min(kNarrowRun, n - x);
        NarrowBinsOfRun(values.data() + x, count, shift, static_cast<std::int16_t>(over), index.data(), broken, highest, lowest);
        CountBins(index.data(), count, counts.data(), kRunBins);
    }
    if (broken != 0 || highest > kWholeLimit || lowest < -kWholeLimit)
        return std::nullopt;
    std::array<std::uint32_t, kRunBins> bins;
    MergeBins(counts.data(), kRunBins, bins.data());
    return MedianOfBins(bins.data(), base, over, n);
}

} // namespace

double Stats::MedianOfFloats(std::span<const float> values) {
    if (values.empty())
        return 0;
    if (values.size() >= kRunMinimum) {
        if (const std::optional<double> median = WholeMedianOfRun(values))
            return *median;
    }
    std::unique_ptr<KeyScratch> own;
    if (KeyScratch* scratch = PrepareKeys(values, own))
        return MedianOfKeys(values.size(), *scratch);
    std::vector<double> copy(values.begin(), values.end());
    return Median(std::span<double>(copy));
}

std::optional<std::pair<double, double>> Stats::WholeMedianAndDeviation(const float* first, std::size_t width,
                                                                        std::size_t rows, std::size_t stride,
                                                                        float& maximum) {
    const std::size_t n = width * rows;
    if (n == 0)
        return std::nullopt;

    // First a narrow window of unit bins centred on the median of a sample, checking the values in the same single
    // pass; most tiles' middle values and deviations fall inside it. The counts are kept in four interleaved sets,
    // so that a run of equal values (a flat sky) does not wait on one counter, and merged afterwards.
    // The sample is small: the tile is not in the cache yet, so every sampled value costs a trip to memory. It
    // takes kNarrowSampleRows rows spread over the tile and kNarrowSampleColumns columns spread over each.
    std::array<std::int32_t, kNarrowSampleRows * kNarrowSampleColumns> sample;
    for (std::size_t i = 0; i < kNarrowSampleRows; ++i) {
        const float* in = first + ((2 * i + 1) * rows / (2 * kNarrowSampleRows)) * stride;
        for (std::size_t j = 0; j < kNarrowSampleColumns; ++j)
            sample[i * kNarrowSampleColumns + j] =
                WholeOf(in[(2 * j + 1) * width / (2 * kNarrowSampleColumns)] + kRounder);
    }
    const auto middle = sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 2);
    std::nth_element(sample.begin(), middle, sample.end());
    // Within +-2^22 for whole numbers; anything else (the sample of values that are not) is refused below.
    const std::int32_t base = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{*middle} - kNarrowWindow / 2, -(1 << 23), 1 << 23));
    const float shift = static_cast<float>(base - 1);
    constexpr std::int32_t over = kNarrowWindow + 1;

    thread_local std::array<std::uint32_t, 4 * kNarrowBins> sets;
    std::fill(sets.begin(), sets.end(), 0u);
    std::uint32_t* counts = sets.data();
    std::array<std::int16_t, kNarrowRun> index;
    std::uint32_t broken = 0;
    float highest = 0.0f;
    float lowest = 0.0f;
    for (std::size_t y = 0; y < rows; ++y) {
        const float* in = first + y * stride;
        for (std::size_t x = 0; x < width; x += kNarrowRun) {
            const std::size_t count = std::min(kNarrowRun, width - x);
            NarrowBinsOfRun(in + x, count, shift, static_cast<std::int16_t>(over), index.data(), broken, highest, lowest);
            CountBins(index.data(), count, counts, kNarrowBins);
        }
    }
    if (broken != 0 || highest > kWholeLimit || lowest < -kWholeLimit)
        return std::nullopt;
    // The largest value starting from 0, as MaxOrZero gives it.
    maximum = highest;

    std::array<std::uint32_t, kNarrowBins> bins;
    MergeBins(counts, kNarrowBins, bins.data());
    if (const auto narrow = MedianAndDeviationOfBins(bins.data(), base, over, n))
        return narrow;
    // The middle values or the deviations reach past the narrow window: count over the wide one.
    return WideWholeMedianAndDeviation(first, width, rows, stride, maximum);
}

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
            // Eight running maxima, each "v > m ? v : m" (one maxss, no branch, NaN never wins); they start at
            // 0 and only take values above it, so merging them gives the same maximum as one running value.
            std::array<float, 8> lanes{};
            std::size_t i = range.begin();
            for (; i + lanes.size() <= range.end(); i += lanes.size()) {
                for (std::size_t j = 0; j < lanes.size(); ++j)
                    lanes[j] = plane[i + j] > lanes[j] ? plane[i + j] : lanes[j];
            }
            float local = 0.0f;
            for (; i < range.end(); ++i)
                local = plane[i] > local ? plane[i] : local;
            for (float lane : lanes)
                local = lane > local ? lane : local;
            return local > best ? local : best;
        },
        [](float a, float b) { return a > b ? a : b; });
}

} // namespace vantorel
