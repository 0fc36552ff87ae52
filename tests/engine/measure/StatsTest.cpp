/*
 * Checks the medians, the selection, the median with its absolute deviation and the maximum in
 * Stats against slower references computed here. Medians over doubles are held against a full sort
 * in NaN-first order. The paths over floats are held against a plain selection run twice over
 * doubles, once on the values and once on their distances from the median. Generated inputs come
 * from sources with fixed seeds, which the failure messages print, so a failure can be repeated.
 * Forms of Median that work in place get their own copy of the input, since they may reorder it
 * and later checks need the original.
 */
#include "engine/measure/Stats.h"

#include "common/Numeric.h"

#include "tests/support/ThreadCounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace vantorel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Deterministic deviates for the large runs (own Box-Muller, the same on every standard library).
class NormalSourceForStats {
public:
    explicit NormalSourceForStats(std::uint64_t seed) : m_rng(seed) {}
    // Dropping 11 of the 64 bits leaves 53, which a double holds exactly. Scaling by 2^-53 then
    // gives multiples of 2^-53 from 0 up to but not including 1.
    double Uniform() { return static_cast<double>(m_rng() >> 11) * 0x1.0p-53; }
    double Normal() {
        double u1 = 0;
        // A zero would make the logarithm infinite, so it is drawn again. One deviate therefore
        // takes at least two draws from the engine.
        do {
            u1 = Uniform();
        } while (u1 <= 0);
        // Only the cosine half of the transform is used, so no second deviate is kept between
        // calls and the engine is the whole state. The smallest u1 is 2^-53, which bounds the
        // result by sqrt(2 * 53 * ln 2), about 8.6 in size. Cases below that must stay negative or
        // within a window depend on this bound.
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * 3.141592653589793 * Uniform());
    }

private:
    std::mt19937_64 m_rng;
};

struct MedianCase {
    std::string name;
    // GoogleTest finds this by argument-dependent lookup and prints the case by name in failure
    // messages instead of dumping its bytes.
    friend void PrintTo(const MedianCase& c, std::ostream* os) { *os << c.name; }
    std::vector<double> values;
    double expected;
};

class StatsMedianTest : public ::testing::TestWithParam<MedianCase> {};

TEST_P(StatsMedianTest, GivesTheMiddleOrTheMeanOfTheTwoMiddleValues) {
    const auto& c = GetParam();
    // Passing the vector selects the copying overload, while the explicit span of mutable doubles
    // further down selects the one that works in place. The second call starts from a fresh copy,
    // so its result can't depend on the first.
    std::vector<double> copy = c.values;
    EXPECT_EQ(Stats::Median(copy), c.expected);
    ASSERT_EQ(copy.size(), c.values.size());
    // The order is compared with CompareNanFirst because one case holds NaN, and NaN is unequal to
    // itself under ==.
    for (std::size_t i = 0; i < copy.size(); ++i)
        EXPECT_EQ(CompareNanFirst(copy[i], c.values[i]), 0) << "the copying form must not reorder its input";
    std::vector<double> run = c.values;
    EXPECT_EQ(Stats::Median(std::span<double>(run)), c.expected);
}

// EvenCount sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. NanOrderedFirst sorts to NaN, NaN, 1,
// 3, 5, so index 2 holds 1: NaN values count towards the length and push the middle down instead
// of being skipped. The empty run gives 0. The lambda uses the names as test names, so they must
// be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, StatsMedianTest,
                         ::testing::Values(MedianCase{"OddCount", {1, 3, 2}, 2},
                                           MedianCase{"EvenCount", {4, 1, 3, 2}, 2.5}, MedianCase{"Empty", {}, 0},
                                           MedianCase{"Single", {7.5}, 7.5}, MedianCase{"AllEqual", {5, 5, 5, 5}, 5},
                                           MedianCase{"Duplicates", {2, 1, 2, 3, 2, 1}, 2},
                                           MedianCase{"NanOrderedFirst", {kNaN, 5, 1, 3, kNaN}, 1},
                                           MedianCase{"Negatives", {-1, -3, -2, -4}, -2.5}),
                         [](const auto& info) { return info.param.name; });

TEST(StatsMedian, MedianOfFloatsCopies) {
    const std::vector<float> values = {3.0f, 1.0f, 2.0f, 10.0f};
    EXPECT_EQ(Stats::Median(values), 2.5);
}

TEST(StatsMedian, AllNanGivesNan) {
    // Both middle values are NaN, so their mean is too. This needs isnan and can't be a row of the
    // table above, where the result is compared with ==.
    std::vector<double> v = {kNaN, kNaN};
    EXPECT_TRUE(std::isnan(Stats::Median(v)));
}

// The selection against a full sort with the same NaN-first order, on random runs (fixed seed).
TEST(StatsSelect, MatchesSortedOrderOnRandomRuns) {
    const unsigned seed = 20261217;
    std::mt19937 rng(seed);
    // The size starts at 1, so n - 1 below is a valid upper limit for k. The values are multiples
    // of 0.5 from -10 to 10, only 41 different numbers, and about one in sixteen is replaced by
    // NaN, so ties occur among numbers and among NaN values alike.
    std::uniform_int_distribution<int> sizeDist(1, 300);
    std::uniform_int_distribution<int> valueDist(-20, 20); // many ties
    std::uniform_int_distribution<int> nanDist(0, 15);
    for (int trial = 0; trial < 500; ++trial) {
        const int n = sizeDist(rng);
        std::vector<double> values(static_cast<std::size_t>(n));
        for (double& v : values)
            v = nanDist(rng) == 0 ? kNaN : valueDist(rng) * 0.5;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end(), NanFirstLess());
        const auto k = static_cast<std::size_t>(std::uniform_int_distribution<int>(0, n - 1)(rng));
        std::vector<double> work = values;
        const double got = Stats::Select(work, k);
        const double want = sorted[k];
        ASSERT_EQ(CompareNanFirst(got, want), 0) << "seed " << seed << " trial " << trial << " k " << k;
        // Select must also leave the run split around k: nothing before it may order after the
        // chosen value, and nothing behind it may order before. Equal values may stand on either
        // side, so the test asks for the absence of a strict inversion, not for a sorted run.
        for (std::size_t i = 0; i < work.size(); ++i) {
            if (i < k) {
                ASSERT_FALSE(NanFirstLess()(want, work[i])) << "seed " << seed << " trial " << trial;
            }
            if (i > k) {
                ASSERT_FALSE(NanFirstLess()(work[i], want)) << "seed " << seed << " trial " << trial;
            }
        }
        std::vector<double> forMedian = values;
        const double median = Stats::Median(std::span<double>(forMedian));
        // With four values this averages indices 1 and 2. If just one of the two is NaN the mean
        // is NaN as well, so the comparison below goes through CompareNanFirst.
        const double slow = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2] + sorted[n / 2 - 1]) * 0.5;
        ASSERT_EQ(CompareNanFirst(median, slow), 0) << "seed " << seed << " trial " << trial;
    }
}

// Takes its argument by value, so the sort leaves the caller's run alone. The run must not be
// empty: for n = 0 the index n / 2 - 1 would wrap around.
double SortedMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end(), NanFirstLess());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2] + values[n / 2 - 1]) * 0.5;
}

struct LargeCase {
    std::string name;
    std::size_t size;
    // Called once for each index in ascending order with one shared source. A value may therefore
    // depend on its position, on the draws made before it, or on both.
    std::function<double(std::size_t, NormalSourceForStats&)> value;
    friend void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }
};

class StatsLargeMedianTest : public ::testing::TestWithParam<LargeCase> {};

// Large runs take the bracketed path; it must agree with a sort to the bit.
TEST_P(StatsLargeMedianTest, AgreesWithASort) {
    const auto& c = GetParam();
    const unsigned seed = 99;
    NormalSourceForStats random(seed);
    std::vector<double> values(c.size);
    for (std::size_t i = 0; i < c.size; ++i)
        values[i] = c.value(i, random);
    // The reference comes from the untouched values, before either form of Median runs, so all
    // three results describe the same input.
    const double slow = SortedMedian(values);
    std::vector<double> run = values;
    EXPECT_EQ(CompareNanFirst(Stats::Median(std::span<double>(run)), slow), 0) << "seed " << seed;
    EXPECT_EQ(CompareNanFirst(Stats::Median(values), slow), 0) << "seed " << seed;
}

// Sizes of both parities occur. TwoValuesHalfAndHalf has 4096 zeros and 4096 ones, so the middle
// pair straddles the step and gives 0.5. TwoValuesUneven has 2731 fives and 5462 sevens and gives
// 7. Ascending averages 4499 and 4500 to 4499.5, while Descending has the single middle value
// -4500.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatsLargeMedianTest,
    ::testing::Values(
        LargeCase{"SkyWithStarsEven", 65536,
                  [](std::size_t, NormalSourceForStats& r) {
                      return r.Uniform() < 0.03 ? 1000 + 60000 * r.Uniform() : 1000 + 10 * r.Normal();
                  }},
        LargeCase{"SkyWithStarsOdd", 65537,
                  [](std::size_t, NormalSourceForStats& r) { return 1000 + 10 * r.Normal(); }},
        LargeCase{"IntegerDuplicates", 70000,
                  [](std::size_t, NormalSourceForStats& r) { return std::floor(500 + 3 * r.Normal()); }},
        LargeCase{"TwoValuesHalfAndHalf", 8192,
                  [](std::size_t i, NormalSourceForStats&) { return i % 2 == 0 ? 0.0 : 1.0; }},
        LargeCase{"TwoValuesUneven", 8193, [](std::size_t i, NormalSourceForStats&) { return i % 3 == 0 ? 5.0 : 7.0; }},
        LargeCase{"AllEqual", 10000, [](std::size_t, NormalSourceForStats&) { return 42.0; }},
        LargeCase{"Ascending", 9000, [](std::size_t i, NormalSourceForStats&) { return double(i); }},
        LargeCase{"Descending", 9001, [](std::size_t i, NormalSourceForStats&) { return -double(i); }},
        // Every sampled position holds an outlier: the bracket misses and the full selection answers.
        LargeCase{"SampleOfOutliers", 65536,
                  [](std::size_t i, NormalSourceForStats&) { return i % 64 == 0 ? 1e9 : double(i % 1000); }},
        // Most values tie with the median: the bracket holds more than it may keep and the full selection answers.
        LargeCase{"TiesOverfillTheBracket", 30000,
                  [](std::size_t i, NormalSourceForStats&) { return i % 10 < 7 ? 0.0 : double(i); }},
        LargeCase{"WithNan", 20000,
                  [](std::size_t i, NormalSourceForStats& r) { return i % 7 == 0 ? kNaN : r.Normal(); }},
        LargeCase{"WithInfinities", 20000,
                  [](std::size_t i, NormalSourceForStats& r) {
                      // These 4000 infinities sort behind the 16000 finite values, so the median
                      // is finite but lies at about the 62nd percentile of the deviates, not near
                      // 0.
                      return i % 5 == 0 ? std::numeric_limits<double>::infinity() : r.Normal();
                  }}),
    [](const auto& info) { return info.param.name; });

// The tile statistics by the plain selection over doubles, as the background used them before the counting
// selection: the reference MedianAndDeviation must match to the bit.
std::pair<double, double> PlainMedianAndDeviation(const std::vector<float>& values) {
    // Widening float to double is exact, so the reference works on the same numbers as the float
    // paths.
    std::vector<double> run(values.begin(), values.end());
    const double median = Stats::Median(std::span<double>(run));
    // The selection has reordered the run, which does no harm because the second median depends
    // only on which distances occur. For 1, 2, 3, 10 the median is 2.5, the distances are 1.5,
    // 0.5, 0.5, 7.5 and the deviation is 1. With an infinite median, inf - inf gives NaN here, so
    // callers then use only the first result.
    for (double& v : run)
        v = std::abs(v - median);
    return {median, Stats::Median(std::span<double>(run))};
}

// Tells whether the unit-bin counting may answer at all: whole numbers up to 2^22 in size. NaN and
// infinities fail the range test. Negative zero passes both arithmetic tests, since it equals 0,
// and only the comparison of its bits keeps it out.
bool AllWhole(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) {
        return std::abs(v) <= 4194304.0f && std::floor(v) == v && std::bit_cast<std::uint32_t>(v) != 0x80000000u;
    });
}

// The unit-bin counting over the values as one row and as a rectangle inside a wider plane: when it answers, to
// the bit what the plain selection gives, with MaxOrZero's maximum; it answers for whole numbers unless the
// middle values lie far apart (the counted window is 65,536 units wide).
void ExpectWholeCountingAgrees(const std::vector<float>& values, const std::pair<double, double>& slow,
                               const std::string& where, bool mustAnswer = false) {
    const float expectedMaximum = Stats::MaxOrZero(values);
    // The rectangle: the values as rows of `width` inside a plane padded with values that must be ignored.
    std::size_t width = 1;
    // Finds the smallest width whose square covers the count, then steps down to a divisor,
    // reaching 1 at the latest. For 65 values it starts at 9 and stops at 5, giving 13 rows. For 7
    // it goes from 3 to 1, giving a single column.
    while (width * width < values.size())
        ++width;
    while (values.size() % width != 0)
        --width;
    const std::size_t rows = values.size() / width;
    // Each row has two padding values before it and three behind it. The padding is not a whole
    // number, so a count that strays into it meets a value it has no unit bin for.
    const std::size_t stride = width + 5;
    std::vector<float> plane(rows * stride + 3, -7777.5f);
    for (std::size_t y = 0; y < rows; ++y)
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(y * width), width, plane.begin() + y * stride + 2);

    // Both tuples must have the same type to form one initializer list, hence the cast to a const
    // pointer and the size_t{1}. The last entry is the distance between row starts, which for the
    // single row is just its length.
    for (const auto& [shape, first, w, h, step] :
         {std::tuple{"row", values.data(), values.size(), std::size_t{1}, values.size()},
          std::tuple{"rectangle", static_cast<const float*>(plane.data() + 2), width, rows, stride}}) {
        // Starting at -1 exposes an answer that leaves the maximum unwritten, since the expected
        // one is at least 0.
        float maximum = -1;
        const auto whole = Stats::WholeMedianAndDeviation(first, w, h, step, maximum);
        if (whole)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(maximum), std::bit_cast<std::uint32_t>(expectedMaximum))
                << where << " " << shape;
        // Decided from the values, not from the case: a short run of a fractional generator can
        // happen to be whole, and then an answer is allowed.
        if (!AllWhole(values)) {
            EXPECT_FALSE(whole.has_value()) << where << " " << shape;
            continue;
        }
        if (!mustAnswer && !whole)
            continue; // middle values farther apart than the window: the caller selects on keys
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes
        // on with its next size.
        ASSERT_TRUE(whole.has_value()) << where << " " << shape;
        // Comparing bits tells +0 from -0, which == on doubles would not.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(whole->first), std::bit_cast<std::uint64_t>(slow.first))
            << where << " " << shape << ": " << whole->first << " vs " << slow.first;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(whole->second), std::bit_cast<std::uint64_t>(slow.second))
            << where << " " << shape << ": " << whole->second << " vs " << slow.second;
    }
}

struct DeviationCase {
    std::string name;
    std::size_t size;
    std::function<float(std::size_t, NormalSourceForStats&)> value;
    bool countedInWindow = false; // whole numbers whose middle values and deviations fit the counted window
    friend void PrintTo(const DeviationCase& c, std::ostream* os) { *os << c.name; }
};

class StatsMedianAndDeviationTest : public ::testing::TestWithParam<DeviationCase> {};

TEST_P(StatsMedianAndDeviationTest, MatchesThePlainSelectionToTheBit) {
    const auto& c = GetParam();
    const unsigned seed = 20261217;
    NormalSourceForStats random(seed);
    // Every size from the case's down to a few values, so both even and odd counts and the small paths run.
    for (std::size_t size : {c.size, c.size - 1, c.size / 3 + 1, std::size_t{4097}, std::size_t{65}, std::size_t{7},
                             std::size_t{2}, std::size_t{1}}) {
        if (size > c.size)
            continue;
        std::vector<float> values(size);
        for (std::size_t i = 0; i < size; ++i)
            values[i] = c.value(i, random);
        const std::optional<std::pair<double, double>> fast = Stats::MedianAndDeviation(values);
        const std::pair<double, double> slow = PlainMedianAndDeviation(values);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(Stats::MedianOfFloats(values)), std::bit_cast<std::uint64_t>(slow.first))
            << "seed " << seed << " size " << size;
        // Only the median decides whether an answer is due. MostlyInfinite at 5000 has 1666 values
        // at -inf, 1667 finite and 1667 at +inf, so both middle values are finite. Two thirds of
        // the distances are infinite, however, so the deviation is infinite and must still be
        // returned.
        if (!std::isfinite(slow.first)) { // a few values, mostly infinite
            EXPECT_FALSE(fast.has_value()) << "seed " << seed << " size " << size;
            continue;
        }
        ASSERT_TRUE(fast.has_value()) << "seed " << seed << " size " << size;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->first), std::bit_cast<std::uint64_t>(slow.first))
            << "seed " << seed << " size " << size << ": " << fast->first << " vs " << slow.first;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->second), std::bit_cast<std::uint64_t>(slow.second))
            << "seed " << seed << " size " << size << ": " << fast->second << " vs " << slow.second;
        // IntegerBrightSkyWithDeadPixels shows why short runs are exempt: its first value is 0 and
        // its second lies near 100000, so with two values the middle pair is wider apart than the
        // 65,536 units counted.
        ExpectWholeCountingAgrees(values, slow, "seed " + std::to_string(seed) + " size " + std::to_string(size),
                                  c.countedInWindow && size >= 65); // two values may lie far apart
    }
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// Cases marked true must be answered by the unit-bin counting from 65 values up. Unmarked
// whole-number cases may be refused, but an answer given must still be exact. IntegersFarApart at
// 40000 has 20000 values at each end, so the median is 75000 and so is the deviation, and no
// window of 65,536 units holds both middle values.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatsMedianAndDeviationTest,
    ::testing::Values(
        DeviationCase{"SkyWithStars", 65536,
                      [](std::size_t, NormalSourceForStats& r) {
                          return static_cast<float>(r.Uniform() < 0.03 ? 1000 + 60000 * r.Uniform()
                                                                       : 1000 + 10 * r.Normal());
                      }},
        DeviationCase{
            "IntegerSky", 65536,
            [](std::size_t, NormalSourceForStats& r) { return static_cast<float>(std::round(1000 + 12 * r.Normal())); },
            true},
        // Stars up to the 16-bit limit: the range is wider than the counted window, which a sample centres.
        DeviationCase{"IntegerSkyWithStars", 65536,
                      [](std::size_t, NormalSourceForStats& r) {
                          return static_cast<float>(
                              std::round(r.Uniform() < 0.03 ? 1000 + 64000 * r.Uniform() : 1000 + 12 * r.Normal()));
                      },
                      true},
        // Dead pixels far below a bright sky: values below the window are counted, not placed.
        DeviationCase{"IntegerBrightSkyWithDeadPixels", 65535,
                      [](std::size_t i, NormalSourceForStats& r) {
                          return i % 97 == 0 ? 0.0f : static_cast<float>(std::round(100000 + 30 * r.Normal()));
                      },
                      true},
        // A sky far noisier than the narrow first window is wide: the wide counting answers.
        DeviationCase{"IntegerNoisySky", 65536,
                      [](std::size_t, NormalSourceForStats& r) {
                          // Deviates stay below 8.6 in size, so the values lie between 8500 and
                          // 51500, and the whole range still fits the 65,536 units of the wide
                          // count.
                          return static_cast<float>(std::round(30000 + 2500 * r.Normal()));
                      },
                      true},
        // A gradient across the rows: the middle values lie away from most sampled rows.
        DeviationCase{"IntegerGradient", 65536,
                      [](std::size_t i, NormalSourceForStats& r) {
                          // The slope carries the level from 1000 to about 4277 over the full run,
                          // so the median lies near 2640 although the noise is only a few units
                          // wide.
                          return static_cast<float>(std::round(1000 + 0.05 * static_cast<double>(i) + 5 * r.Normal()));
                      },
                      true},
        DeviationCase{"NegativeIntegers", 30001,
                      [](std::size_t, NormalSourceForStats& r) {
                          // At most 8.6 * 20 = 172 is added, so each value stays negative and the
                          // maximum to be reported is 0, not the largest value.
                          return static_cast<float>(std::round(-500 + 20 * r.Normal())) + 0.0f;
                      },
                      true},
        // Half the values at each end of a range wider than the window: the middle values lie beyond it.
        DeviationCase{"IntegersFarApart", 40000,
                      [](std::size_t i, NormalSourceForStats&) { return i % 2 == 0 ? 0.0f : 150000.0f; }},
        // 32-bit samples far brighter than the window is wide, around a sky the sampled window must find.
        DeviationCase{"IntegerSkyWithBright32BitStars", 65536,
                      [](std::size_t, NormalSourceForStats& r) {
                          // The brightest values reach 3.2 million, still under the 4194304 that
                          // AllWhole accepts, so the counting has to answer here.
                          return static_cast<float>(
                              std::round(r.Uniform() < 0.03 ? 200000 + 3e6 * r.Uniform() : 200000 + 40 * r.Normal()));
                      },
                      true},
        DeviationCase{
            "IntegersWideUniform", 65536,
            [](std::size_t, NormalSourceForStats& r) { return static_cast<float>(std::floor(r.Uniform() * 1e6)); }},
        DeviationCase{
            "SmallIntegersManyTies", 20000,
            [](std::size_t, NormalSourceForStats& r) { return static_cast<float>(std::floor(r.Uniform() * 6)); }, true},
        DeviationCase{"HalfIntegersAroundZero", 9000,
                      [](std::size_t, NormalSourceForStats& r) {
                          return static_cast<float>(std::round(r.Normal() * 8) * 0.5) + 0.0f; // + 0 turns -0 into +0
                      }},
        DeviationCase{
            "NormalizedFloats", 40000,
            [](std::size_t, NormalSourceForStats& r) { return static_cast<float>(0.1 + 0.001 * r.Normal()); }},
        DeviationCase{"WideRangeWithInfinities", 30000,
                      [](std::size_t i, NormalSourceForStats& r) {
                          // Multiples of 11 are tested first, so an index such as 143, also a
                          // multiple of 13, becomes an infinity. The sign follows the parity of
                          // the index, which puts extremes on both sides of the median.
                          if (i % 11 == 0)
                              return i % 2 == 0 ? kInf : -kInf;
                          if (i % 13 == 0)
                              return i % 2 == 0 ? std::numeric_limits<float>::max()
                                                : -std::numeric_limits<float>::max();
                          // The exponent runs from -100 to 99, so even the largest deviate stays
                          // well inside the range of float.
                          return static_cast<float>(std::ldexp(r.Normal(), static_cast<int>(r.Uniform() * 200) - 100));
                      }},
        DeviationCase{"Subnormals", 10000,
                      [](std::size_t, NormalSourceForStats& r) {
                          // The results lie between 2^-140 and 2^-130, below the smallest normal
                          // float of 2^-126, so each is subnormal and positive.
                          return static_cast<float>(
                              std::ldexp(1 + r.Uniform(), -140 + static_cast<int>(r.Uniform() * 10)));
                      }},
        DeviationCase{"AllEqual", 10000, [](std::size_t, NormalSourceForStats&) { return 42.0f; }},
        DeviationCase{"TwoValues", 10000,
                      [](std::size_t i, NormalSourceForStats&) { return i % 3 == 0 ? 5.0f : 7.0f; }},
        DeviationCase{"Ascending", 70000, [](std::size_t i, NormalSourceForStats&) { return static_cast<float>(i); }},
        // Every sampled position holds an outlier, so the sampled brackets miss and the full counting answers.
        DeviationCase{
            "SampleOfOutliers", 65536,
            [](std::size_t i, NormalSourceForStats&) { return i % 64 == 0 ? 1e9f : static_cast<float>(i % 1000); }},
        DeviationCase{"MostlyInfinite", 5000,
                      [](std::size_t i, NormalSourceForStats& r) {
                          return i % 3 == 0 ? static_cast<float>(r.Normal()) : (i % 3 == 1 ? kInf : -kInf);
                      }}),
    [](const auto& info) { return info.param.name; });

// Random short runs with many ties and infinities, every size from 1.
TEST(StatsMedianAndDeviation, MatchesThePlainSelectionOnShortRandomRuns) {
    const unsigned seed = 4242;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> valueDist(-12, 12);
    for (int size = 1; size <= 400; ++size) {
        std::vector<float> values(static_cast<std::size_t>(size));
        for (float& v : values) {
            const int x = valueDist(rng);
            // The two end values of the draw become the infinities, and the rest are quarters from
            // -2.75 to 2.75. A zero comes from the integer 0 and is therefore +0, which keeps -0
            // out of these runs.
            v = x == 12 ? kInf : (x == -12 ? -kInf : static_cast<float>(x) * 0.25f);
        }
        const auto fast = Stats::MedianAndDeviation(values);
        const auto slow = PlainMedianAndDeviation(values);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(Stats::MedianOfFloats(values)), std::bit_cast<std::uint64_t>(slow.first))
            << "seed " << seed << " size " << size;
        // This covers NaN as well as infinity: a run of just -inf and +inf has the mean NaN.
        if (!std::isfinite(slow.first)) {
            EXPECT_FALSE(fast.has_value()) << "seed " << seed << " size " << size;
            continue;
        }
        ASSERT_TRUE(fast.has_value()) << "seed " << seed << " size " << size;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->first), std::bit_cast<std::uint64_t>(slow.first))
            << "seed " << seed << " size " << size;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast->second), std::bit_cast<std::uint64_t>(slow.second))
            << "seed " << seed << " size " << size;
        // The last argument stays false, so a refusal is accepted even for a run that happens to
        // be whole.
        ExpectWholeCountingAgrees(values, slow, "seed " + std::to_string(seed) + " size " + std::to_string(size));
    }
}

struct RefusedCase {
    std::string name;
    std::vector<float> values;
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class StatsMedianAndDeviationRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// NaN and -0 have no place in the key order, an infinite median no finite deviation: the caller selects plainly.
TEST_P(StatsMedianAndDeviationRefusedTest, GivesNone) {
    EXPECT_FALSE(Stats::MedianAndDeviation(GetParam().values).has_value());
}

// MedianOfFloats takes the plain selection for these and gives its median.
TEST_P(StatsMedianAndDeviationRefusedTest, MedianOfFloatsGivesThePlainMedian) {
    const std::vector<float>& values = GetParam().values;
    // InfinitiesBothWays has a NaN median, which EXPECT_EQ on the doubles would reject even when
    // both sides agree.
    EXPECT_EQ(CompareNanFirst(Stats::MedianOfFloats(values), PlainMedianAndDeviation(values).first), 0);
}

// The plain medians are 1.5 for Nan, from the order NaN, 1, 2, 4, then 1 for NegativeZero,
// infinity for InfiniteMedian and NaN for InfinitiesBothWays. The first two show that a finite
// median alone does not oblige MedianAndDeviation to answer.
INSTANTIATE_TEST_SUITE_P(Cases, StatsMedianAndDeviationRefusedTest,
                         ::testing::Values(RefusedCase{"Nan", {1, 2, std::numeric_limits<float>::quiet_NaN(), 4}},
                                           RefusedCase{"NegativeZero", {1, -0.0f, 3}},
                                           RefusedCase{"InfiniteMedian", {1, kInf, kInf}},
                                           RefusedCase{"InfinitiesBothWays", {-kInf, kInf}}),
                         [](const auto& info) { return info.param.name; });

// An empty run is a valid input with an answer of zeros, unlike the refused runs above, which give
// no value.
TEST(StatsMedianAndDeviation, EmptyGivesZeros) {
    const auto result = Stats::MedianAndDeviation(std::span<const float>());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->first, 0);
    EXPECT_EQ(result->second, 0);
}

struct Of3Case {
    std::string name;
    friend void PrintTo(const Of3Case& c, std::ostream* os) { *os << c.name; }
    double a, b, c, expected;
};

class StatsMedianOf3Test : public ::testing::TestWithParam<Of3Case> {};

TEST_P(StatsMedianOf3Test, GivesTheMiddleValue) {
    const auto& c = GetParam();
    EXPECT_EQ(CompareNanFirst(Stats::MedianOf3(c.a, c.b, c.c), c.expected), 0);
}

// NaN orders first here too: NaN, 1, 5 has the middle 1, while NaN, NaN, 5 has the middle NaN.
INSTANTIATE_TEST_SUITE_P(Cases, StatsMedianOf3Test,
                         ::testing::Values(Of3Case{"Ascending", 1, 2, 3, 2}, Of3Case{"Descending", 3, 2, 1, 2},
                                           Of3Case{"MiddleFirst", 2, 3, 1, 2}, Of3Case{"MiddleLast", 3, 1, 2, 2},
                                           Of3Case{"OneNan", kNaN, 5, 1, 1}, Of3Case{"TwoNans", kNaN, 5, kNaN, kNaN},
                                           Of3Case{"Ties", 4, 4, 1, 4}),
                         [](const auto& info) { return info.param.name; });

TEST(StatsMaxOrZero, NegativesAndNanGiveZero) {
    const std::vector<float> plane = {-1.0f, std::numeric_limits<float>::quiet_NaN(), -5.0f};
    EXPECT_EQ(Stats::MaxOrZero(plane), 0.0f);
    EXPECT_EQ(Stats::MaxOrZero(std::span<const float>()), 0.0f);
}

TEST(StatsMaxOrZero, FindsTheMaximumAcrossChunksForAnyThreadCount) {
    // The background is 1, so a result of 1 would show that the part holding the peak was dropped.
    // The NaN near the start must neither become the result nor hide the peak that follows it.
    std::vector<float> plane(1'000'003, 1.0f);
    plane[777'777] = 12345.5f;
    plane[5] = std::numeric_limits<float>::quiet_NaN();
    vantorel::testing::ForEachThreadCount(
        [&](int threads) { EXPECT_EQ(Stats::MaxOrZero(plane), 12345.5f) << threads << " threads"; });
}

} // namespace
