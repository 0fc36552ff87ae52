#include "engine/measure/Stats.h"
#include "engine/measure/Ghost.h"

#include "common/Errors.h"
#include "common/Numeric.h"
#include "engine/FloatArray.h"
#include "engine/measure/detail/GhostDetail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace vantorel {

namespace {

// The robust spread of a normal distribution from its median absolute deviation.

// Lanes of 16 entries per parallel task when the per-entry medians of a stack are taken.
constexpr std::size_t kLanesPerTask = 64;

template <typename T>
T UpperMedianOf(std::span<T> values) {
    if (values.empty())
        return 0;
    // NaN sorts before every number: move them to the front, then select among the numbers.
    auto numbers = std::partition(values.begin(), values.end(), [](T v) { return v != v; });
    const auto nanCount = static_cast<std::size_t>(numbers - values.begin());
    const std::size_t k = values.size() / 2;
    if (k < nanCount)
        return values[k];
    auto kth = values.begin() + static_cast<std::ptrdiff_t>(k);
    std::nth_element(numbers, kth, values.end());
    return *kth;
}

// Compare-exchange pairs (i < j) of Batcher's odd-even merge sort for n values: after applying them in order,
// with the smaller value to i, the values are sorted ascending. Built for the next power of two, leaving out the
// pairs that touch positions beyond n (as if those held +infinity, which never moves).
std::vector<std::pair<std::uint16_t, std::uint16_t>> SortingNetwork(std::size_t n) {
    std::size_t size = 1;
    while (size < n)
        size <<= 1;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    for (std::size_t p = 1; p < size; p <<= 1) {
        for (std::size_t k = p; k >= 1; k >>= 1) {
            for (std::size_t j = k % p; j + k < size; j += 2 * k) {
                for (std::size_t i = 0; i < k && i + j + k < size; ++i) {
                    const std::size_t a = i + j;
                    const std::size_t b = i + j + k;
                    if (a / (2 * p) == b / (2 * p) && b < n)
                        pairs.emplace_back(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b));
                }
            }
        }
    }
    return pairs;
}

// The pairs of SortingNetwork(n) that the value left at position k depends on, in their order: walking back from
// the last pair, a pair is kept when it touches a position whose value is still needed, and then both its
// positions are needed before it. The others only move values that never reach position k, so position k ends
// with the same value, to the bit, as after the whole network.
std::vector<std::pair<std::uint16_t, std::uint16_t>> MedianNetwork(std::size_t n, std::size_t k) {
    const auto all = SortingNetwork(n);
    if (k >= n)
        return all;
    std::vector<bool> needed(n, false);
    needed[k] = true;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> kept;
    for (auto pair = all.rbegin(); pair != all.rend(); ++pair) {
        if (needed[pair->first] || needed[pair->second]) {
            needed[pair->first] = true;
            needed[pair->second] = true;
            kept.push_back(*pair);
        }
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// Puts the smaller of a[l] and b[l] into a[l] and the larger into b[l], for 16 lanes of values that are not NaN.
inline void CompareExchange(float* a, float* b) {
#if defined(__SSE2__)
    for (std::size_t l = 0; l < 16; l += 4) {
        const __m128 x = _mm_loadu_ps(a + l);
        const __m128 y = _mm_loadu_ps(b + l);
        _mm_storeu_ps(a + l, _mm_min_ps(x, y));
        _mm_storeu_ps(b + l, _mm_max_ps(x, y));
    }
#else
    for (std::size_t l = 0; l < 16; ++l) {
        const float x = a[l];
        const float y = b[l];
        a[l] = std::min(x, y);
        b[l] = std::max(x, y);
    }
#endif
}

// Upper medians over `count` stamps of `entries` values each (stamp-major in `block`), written to `out`.
// Entries are taken in lanes of consecutive entries: each stamp gives a contiguous run of a lane, and one
// sorting network orders all entries of the lane at once (branch-free, vectorised across the lane). A lane
// holding a NaN is done entry by entry with the NaN-first selection instead. The value at the median position
// is the same either way; only the sign of a zero median may depend on which path took it.
void EntryMedians(const float* block, std::size_t count, std::size_t entries, float* out) {
    constexpr std::size_t lane = 16;
    const std::size_t k = count / 2;
    const auto network = MedianNetwork(count, k);
    const std::size_t lanes = entries / lane;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lanes + 1, kLanesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          std::vector<float> tile(count * lane);
                          std::vector<float> column(count);
                          for (std::size_t g = range.begin(); g != range.end(); ++g) {
                              const std::size_t first = g * lane;
                              const std::size_t width = std::min(lane, entries - first);
                              bool hasNan = width < lane; // the short last lane goes entry by entry
                              for (std::size_t s = 0; s < count && !hasNan; ++s) {
                                  const float* from = block + s * entries + first;
                                  float* to = tile.data() + s * lane;
                                  bool nan = false;
                                  for (std::size_t l = 0; l < lane; ++l) {
                                      to[l] = from[l];
                                      nan |= from[l] != from[l];
                                  }
                                  hasNan = nan;
                              }
                              if (!hasNan) {
                                  for (const auto& [i, j] : network)
                                      CompareExchange(tile.data() + static_cast<std::size_t>(i) * lane,
                                                      tile.data() + static_cast<std::size_t>(j) * lane);
                                  std::memcpy(out + first, tile.data() + k * lane, lane * sizeof(float));
                                  continue;
                              }
                              for (std::size_t e = first; e < first + width; ++e) {
                                  for (std::size_t s = 0; s < count; ++s)
                                      column[s] = block[s * entries + e];
                                  out[e] = UpperMedianOf(std::span<float>(column));
                              }
                          }
                      });
}

} // namespace

namespace detail {

void RequireMainStack(const PsfStack& stack) {
    constexpr std::size_t side = 2 * Ghost::MainRadius + 1;
    if (stack.Radius != Ghost::MainRadius || stack.Values.size() != side * side)
        throw IndexOutOfRangeException("The measure needs a 91 x 91 PSF stack.");
}

std::vector<float> RingProfile(const PsfStack& stack, std::int32_t maxRing) {
    const std::int32_t radius = stack.Radius;
    const std::int32_t side = stack.Side();
    // Bucket the entries by ring (a counting sort), then take each bucket's upper median.
    std::vector<std::int32_t> ringOf(stack.Values.size(), -1);
    std::vector<std::size_t> start(static_cast<std::size_t>(maxRing) + 2, 0);
    for (std::int32_t dy = -radius; dy <= radius; ++dy) {
        for (std::int32_t dx = -radius; dx <= radius; ++dx) {
            const std::int32_t ring = RingOf(dx, dy);
            if (ring <= maxRing) {
                ringOf[static_cast<std::size_t>((dy + radius) * side + dx + radius)] = ring;
                ++start[static_cast<std::size_t>(ring) + 1];
            }
        }
    }
    for (std::size_t k = 1; k < start.size(); ++k)
        start[k] += start[k - 1];
    std::vector<float> buckets(start.back());
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < ringOf.size(); ++i) {
        if (ringOf[i] >= 0)
            buckets[fill[static_cast<std::size_t>(ringOf[i])]++] = stack.Values[i];
    }
    std::vector<float> profile(static_cast<std::size_t>(maxRing) + 1);
    for (std::size_t k = 0; k < profile.size(); ++k)
        profile[k] = Ghost::UpperMedian(std::span<float>(buckets.data() + start[k], start[k + 1] - start[k]));
    return profile;
}

} // namespace detail

using detail::Distance;
using detail::RingOf;

float Ghost::UpperMedian(std::span<float> values) {
    return UpperMedianOf(values);
}

double Ghost::UpperMedian(std::span<double> values) {
    return UpperMedianOf(values);
}

std::optional<PsfStack> Ghost::Stack(const FitsImage& image, std::span<const Star> stars, std::int32_t radius,
                                     std::int32_t take, std::int32_t skip) {
    if (radius < 0 || take <= 0 || skip < 0)
        return std::nullopt;
    const std::int64_t width = image.Width;
    const std::int64_t height = image.Height;
    if (width <= 0 || height <= 0)
        return std::nullopt;
    if (image.Pixels.size() < static_cast<std::size_t>(width * height))
        throw InvalidDataException("The image holds fewer pixels than its width times its height.");

    // Candidates: unsaturated stars strictly inside the margin, brightest first. The sort is stable so that
    // equal fluxes keep detection order; NaN fluxes go last.
    const double r = radius;
    const double maxX = static_cast<double>(width - radius - 1);
    const double maxY = static_cast<double>(height - radius - 1);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < stars.size(); ++i) {
        const Star& s = stars[i];
        if (!s.Saturated && s.X > r && s.Y > r && s.X < maxX && s.Y < maxY)
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&stars](std::size_t a, std::size_t b) { return NanFirstLess{}(stars[b].Flux, stars[a].Flux); });
    const std::size_t first = std::min(order.size(), static_cast<std::size_t>(skip));
    const std::size_t last = std::min(order.size(), first + static_cast<std::size_t>(take));

    // Rounded centres, backgrounds and peaks; a star whose peak is not above its background is passed over
    // (a NaN peak is not, and gives a stamp of NaN).
    struct Stamp {
        std::int64_t Cx;
        std::int64_t Cy;
        float Background;
        float Peak;
    };
    std::vector<Stamp> stamps;
    stamps.reserve(last - first);
    const float* pixels = image.Pixels.data();
    for (std::size_t i = first; i < last; ++i) {
        const Star& s = stars[order[i]];
        const auto cx = static_cast<std::int64_t>(RoundToEven(s.X));
        const auto cy = static_cast<std::int64_t>(RoundToEven(s.Y));
        const auto b = static_cast<float>(s.Background);
        const float peak = pixels[cy * width + cx] - b;
        if (peak <= 0.0f)
            continue;
        stamps.push_back({cx, cy, b, peak});
    }
    if (stamps.size() < static_cast<std::size_t>(MinStamps))
        return std::nullopt;

    // One block for all stamps, stamp after stamp; each stamp row is a contiguous run of an image row. Each
    // stamp is written by one task.
    const std::int64_t side = 2 * static_cast<std::int64_t>(radius) + 1;
    const auto entries = static_cast<std::size_t>(side * side);
    const std::size_t count = stamps.size();
    FloatArray block(entries * count); // left uninitialised: every value is written below
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t k) {
        const Stamp& st = stamps[k];
        float* out = block.data() + k * entries;
        for (std::int64_t dy = -radius; dy <= radius; ++dy) {
            const float* row = pixels + (st.Cy + dy) * width + st.Cx - radius;
            for (std::int64_t i = 0; i < side; ++i)
                *out++ = (row[i] - st.Background) / st.Peak;
        }
    });

    // Each entry is the upper median over the stamps. Entries are independent, so the split does not change
    // the result.
    PsfStack stack;
    stack.Radius = radius;
    stack.Values.resize(entries);
    EntryMedians(block.data(), count, entries, stack.Values.data());
    return stack;
}

std::array<float, Ghost::MainRadius + 1> Ghost::Radial(const PsfStack& stack) {
    detail::RequireMainStack(stack);
    const std::vector<float> profile = detail::RingProfile(stack, MainRadius);
    std::array<float, MainRadius + 1> result{};
    std::copy(profile.begin(), profile.end(), result.begin());
    return result;
}

double Ghost::LeftoverAt(const PsfStack& stack, std::int32_t dx, std::int32_t dy, std::span<const float> profile) {
    detail::RequireMainStack(stack);
    if (profile.size() < MainRadius + 1)
        throw IndexOutOfRangeException("The ring profile of a 91 x 91 PSF stack has 46 entries.");
    constexpr std::int32_t R = MainRadius;
    double sum = 0;
    std::int32_t used = 0;
    for (std::int32_t j = -1; j <= 1; ++j) {
        for (std::int32_t i = -1; i <= 1; ++i) {
            const std::int32_t x = dx + i;
            const std::int32_t y = dy + j;
            if (x > R || x < -R || y > R || y < -R)
                continue;
            const std::int32_t ring = RingOf(x, y);
            if (ring > R)
                continue;
            const float residual = stack.At(x, y) - profile[static_cast<std::size_t>(ring)];
            sum += residual;
            ++used;
        }
    }
    return used == 0 ? 0.0 : sum / used;
}

double Ghost::SmoothedNoise(const PsfStack& stack) {
    const auto profile = Radial(stack);
    std::vector<double> values;
    for (std::int32_t dy = -44; dy <= 44; dy += 2) {
        for (std::int32_t dx = -44; dx <= 44; dx += 2) {
            const double r = Distance(dx, dy);
            if (4 <= r && r <= 44)
                values.push_back(std::fabs(LeftoverAt(stack, dx, dy, profile)));
        }
    }
    if (values.empty())
        return 0;
    return UpperMedian(std::span<double>(values)) * Stats::kMadToSigma;
}

std::optional<GhostResult> Ghost::Measure(const PsfStack& stack, double fwhm) {
    detail::RequireMainStack(stack);
    constexpr std::int32_t R = MainRadius;
    constexpr std::int32_t side = 2 * R + 1;
    const auto profile = Radial(stack);

    // The stack with its circular part removed, inside the inscribed circle only.
    std::vector<float> residual(static_cast<std::size_t>(side * side), 0.0f);
    for (std::int32_t dy = -R; dy <= R; ++dy) {
        for (std::int32_t dx = -R; dx <= R; ++dx) {
            if (Distance(dx, dy) <= R)
                residual[static_cast<std::size_t>((dy + R) * side + dx + R)] =
                    stack.At(dx, dy) - profile[static_cast<std::size_t>(RingOf(dx, dy))];
        }
    }
    const auto residualAt = [&residual](std::int32_t dx, std::int32_t dy) {
        return residual[static_cast<std::size_t>((dy + R) * side + dx + R)];
    };

    // Candidates: 3 x 3 means of the residual (single precision) outside the star's core.
    const double inner = std::max(4.0, 2.5 * fwhm);
    struct Candidate {
        float Mean;
        std::int32_t Dx;
        std::int32_t Dy;
    };
    std::vector<Candidate> candidates;
    for (std::int32_t dy = -44; dy <= 44; ++dy) {
        for (std::int32_t dx = -44; dx <= 44; ++dx) {
            const double r = Distance(dx, dy);
            if (!(inner <= r && r <= 44))
                continue;
            float sum = 0.0f;
            for (std::int32_t j = -1; j <= 1; ++j)
                for (std::int32_t i = -1; i <= 1; ++i)
                    sum += residualAt(dx + i, dy + j);
            candidates.push_back({sum / 9.0f, dx, dy});
        }
    }
    if (candidates.empty())
        return std::nullopt;

    std::vector<float> magnitudes;
    magnitudes.reserve(candidates.size());
    std::size_t best = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        magnitudes.push_back(std::fabs(candidates[i].Mean));
        if (NanFirstLess{}(candidates[best].Mean, candidates[i].Mean))
            best = i;
    }
    const double noise = UpperMedian(std::span<float>(magnitudes)) * Stats::kMadToSigma;
    const double bestMean = candidates[best].Mean;
    if (!(bestMean > 0) || 5 * noise > bestMean)
        return std::nullopt;

    // The ghost sits at the highest raw residual of the 3 x 3 block; nothing above 0 means no ghost.
    float highest = 0.0f;
    bool found = false;
    std::int32_t u = 0;
    std::int32_t w = 0;
    for (std::int32_t j = -1; j <= 1; ++j) {
        for (std::int32_t i = -1; i <= 1; ++i) {
            const std::int32_t x = candidates[best].Dx + i;
            const std::int32_t y = candidates[best].Dy + j;
            const float v = residualAt(x, y);
            if (v > highest) {
                highest = v;
                u = x;
                w = y;
                found = true;
            }
        }
    }
    if (!found)
        return std::nullopt;

    // A ghost must stand out from the path back to the star: compare with the lowest stack value between
    // 35 % and 80 % of the way in (a NaN on the path counts as the lowest and rejects the ghost).
    const float g = stack.At(u, w);
    float lowest = 0.0f;
    for (std::int32_t i = 0; i <= 9; ++i) {
        const double t = 0.35 + 0.05 * i;
        const auto x = static_cast<std::int32_t>(RoundToEven(u * t));
        const auto y = static_cast<std::int32_t>(RoundToEven(w * t));
        const float v = stack.At(x, y);
        if (i == 0 || NanFirstLess{}(v, lowest))
            lowest = v;
    }
    if (!(g > 1.3 * lowest))
        return std::nullopt;
    return GhostResult{RoundHalfEven(highest, 4), u, w};
}

bool Ghost::Confirmed(const FitsImage& image, std::span<const Star> stars, const PsfStack& stack,
                      const GhostResult& ghost) {
    const double b = LeftoverAt(stack, ghost.Dx, ghost.Dy, Radial(stack));
    if (b <= 0)
        return false;
    // The stack of the next 300 stars after the 60 that made the main stack.
    const std::optional<PsfStack> faint = Stack(image, stars, MainRadius, 300, 60);
    if (!faint)
        return true;
    const double d = LeftoverAt(*faint, ghost.Dx, ghost.Dy, Radial(*faint));
    // Confirmed when the ghost keeps at least half its level, or when the faint stack is too noisy to refute it.
    return d >= 0.5 * b || 3 * SmoothedNoise(*faint) > 0.5 * b;
}

std::optional<StreakResult> Ghost::Streak(const PsfStack& stack, std::int32_t radius, double fwhm) {
    const std::int64_t side64 = 2 * static_cast<std::int64_t>(radius) + 1;
    if (radius < 0 || stack.Radius != radius || stack.Values.size() != static_cast<std::size_t>(side64 * side64))
        throw IndexOutOfRangeException("The PSF stack does not have the given half size.");
    const std::int32_t R = radius;
    const std::int32_t side = stack.Side();

    const double a = R - 1.5;                 // outer radius: bilinear samples stay inside the stack
    const double b = std::max(4.0, 3 * fwhm); // inner radius: outside the star's core
    if (a - b < 20)
        return std::nullopt;

    const std::vector<float> profile = detail::RingProfile(stack, R);
    const float* values = stack.Values.data();
    // The stack interpolated bilinearly at (x, y) minus the ring profile at rho.
    const auto left = [&](double x, double y, double rho) {
        const double fx0 = std::floor(x);
        const double fy0 = std::floor(y);
        const double fx = x - fx0;
        const double fy = y - fy0;
        const std::size_t i00 =
            static_cast<std::size_t>((static_cast<std::int64_t>(fy0) + R) * side + static_cast<std::int64_t>(fx0) + R);
        const std::size_t i10 = i00 + 1;
        const std::size_t i01 = i00 + static_cast<std::size_t>(side);
        const std::size_t i11 = i01 + 1;
        const double w00 = (1 - fx) * (1 - fy);
        const double w10 = fx * (1 - fy);
        const double w01 = (1 - fx) * fy;
        const double w11 = fx * fy;
        const double v = values[i00] * w00 + values[i10] * w10 + values[i01] * w01 + values[i11] * w11;
        return v - profile[static_cast<std::size_t>(RoundToEven(rho))];
    };

    // The mean residual along each of 180 rays, every 2 degrees round the full circle.
    constexpr std::int32_t kRays = 180;
    std::array<double, kRays> means{};
    std::array<double, kRays> cosines{};
    std::array<double, kRays> sines{};
    for (std::int32_t j = 0; j < kRays; ++j) {
        const double phi = 2.0 * j * std::numbers::pi / 180.0;
        cosines[static_cast<std::size_t>(j)] = std::cos(phi);
        sines[static_cast<std::size_t>(j)] = std::sin(phi);
        double sum = 0;
        std::int32_t n = 0;
        for (double rho = b; rho <= a; rho += 1) {
            sum += left(rho * cosines[static_cast<std::size_t>(j)], rho * sines[static_cast<std::size_t>(j)], rho);
            ++n;
        }
        means[static_cast<std::size_t>(j)] = sum / n;
    }

    // Median and robust spread of the 180 means (the mean of the two middle values here, not the upper one).
    std::array<double, kRays> sorted = means;
    std::sort(sorted.begin(), sorted.end(), NanFirstLess{});
    const double median = (sorted[89] + sorted[90]) * 0.5;
    const double largest = sorted[kRays - 1];
    std::array<double, kRays> deviations{};
    for (std::size_t j = 0; j < kRays; ++j)
        deviations[j] = std::fabs(means[j] - median);
    std::sort(deviations.begin(), deviations.end(), NanFirstLess{});
    const double spread = (deviations[89] + deviations[90]) * 0.5 * Stats::kMadToSigma;
    std::size_t direction = 0;
    for (std::size_t j = 0; j < kRays; ++j) {
        if (means[j] == largest) {
            direction = j;
            break;
        }
    }
    const double excess = largest - median;
    const double z = excess / std::max(1e-6, spread);

    // Pixel noise of the residual on a 3-pixel grid between the two radii.
    std::vector<float> residuals;
    for (std::int32_t dy = -R; dy <= R; dy += 3) {
        for (std::int32_t dx = -R; dx <= R; dx += 3) {
            const double r = Distance(dx, dy);
            if (b <= r && r <= a)
                residuals.push_back(std::fabs(stack.At(dx, dy) - profile[static_cast<std::size_t>(RoundToEven(r))]));
        }
    }
    const double noise = residuals.empty() ? 0.0 : UpperMedian(std::span<float>(residuals)) * Stats::kMadToSigma;

    // Length: the outer end of the last 5-pixel window along the streak that stands 3 sigma above the noise.
    const double c = cosines[direction];
    const double s = sines[direction];
    const double threshold = 3 * noise / std::sqrt(5.0);
    std::int32_t length = 0;
    for (double start = b; start + 5 <= a; start += 1) {
        double sum = 0;
        for (std::int32_t k = 0; k < 5; ++k) {
            const double rho = start + k;
            sum += left(rho * c, rho * s, rho);
        }
        if (sum / 5 >= threshold)
            length = SaturatingInt32(RoundToEven(start + 5));
    }

    return StreakResult{RoundHalfEven(excess, 5), RoundHalfEven(z, 1), RoundHalfEven(c, 2), RoundHalfEven(s, 2),
                        length};
}

} // namespace vantorel
