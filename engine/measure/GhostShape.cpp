// Shape measures of the stacked core: peak, outer noise, smear, tail, wing share and the angular signature.
// All sums are in double precision over the stack's float values.

#include "common/Numeric.h"
#include "engine/measure/Stats.h"
#include "engine/measure/Ghost.h"
#include "engine/measure/detail/GhostDetail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace vantorel {

namespace {

// Reduces a median star stack to a few numbers describing its core, each computed from the stack
// alone with no state kept between calls. The measures that return an optional first require the
// 91 x 91 size, then an FWHM in range, then sum weighted entries over a disc or rings, and give
// none when the total light they would divide by is not positive. Tail and the two signature
// methods measure around the sub-pixel position from Peak, while Smear and WingShare stay on the
// centre entry. StackNoise supplies the per-entry noise that Smear and SignatureNoise carry
// through their own sums.
constexpr std::int32_t R = Ghost::MainRadius;
constexpr double kMinFwhm = 2.5;       // below this the core is too small to measure its shape
constexpr double kSignatureOuter = 43; // the outer signature ring (3 FWHM) must stay inside the stack
constexpr std::array<double, 3> kRingEdges = {1.0, 1.75, 3.0}; // signature ring edges in FWHM

// Vertex of the parabola through three equally spaced values, as an offset from the middle one; 0 when the
// values do not bend downward.
double Vertex(double l, double c, double r) {
    // Negative curvature means the middle value tops the parabola. With l = 0.8, c = 1.0, r = 0.9
    // it is -0.3, and the offset is -0.1 * 0.5 / -0.3 = 0.17, toward the larger neighbour. A flat
    // run or a NaN fails the test and gives 0, so there is no division by zero.
    const double curvature = l - 2 * c + r;
    if (curvature < 0)
        return (l - r) * 0.5 / curvature;
    return 0;
}

// Signature ring (0 or 1) of an entry at rho FWHM from the peak; -1 for the centre (below 1) and beyond 3.
std::int32_t SignatureRing(double rho) {
    // Edges are tried from the outside in, so the first one at or below rho decides, and each ring
    // includes its inner edge but not its outer: 1.75 gives ring 1 and 3.0 gives -1.
    for (std::int32_t edge = 2; edge >= 0; --edge) {
        if (kRingEdges[static_cast<std::size_t>(edge)] <= rho)
            return edge == 2 ? -1 : edge;
    }
    return -1;
}

bool SignatureMeasurable(double fwhm) {
    // Accepts FWHM values from 2.5 to 43 / 3, about 14.3 pixels.
    return !(fwhm < kMinFwhm || 3 * fwhm > kSignatureOuter);
}

} // namespace

using detail::Distance;
using detail::RingOf;

StackPeak Ghost::Peak(const PsfStack& stack) {
    detail::RequireMainStack(stack);
    std::int32_t a = 0;
    std::int32_t b = 0;
    float c = 0.0f;
    bool found = false; // the search starts below every value: the first number wins, NaN never does
    for (std::int32_t dy = -3; dy <= 3; ++dy) {
        for (std::int32_t dx = -3; dx <= 3; ++dx) {
            const float v = stack.At(dx, dy);
            // The strict comparison keeps the first of equal values in row order.
            if (found ? v > c : v == v) {
                a = dx;
                b = dy;
                c = v;
                found = true;
            }
        }
    }
    if (!found)
        return {};
    // The search ends 3 entries from the centre, so these neighbours lie at most 4 away, well
    // inside the stack.
    return {a + Vertex(stack.At(a - 1, b), c, stack.At(a + 1, b)),
            b + Vertex(stack.At(a, b - 1), c, stack.At(a, b + 1))};
}

double Ghost::StackNoise(const PsfStack& stack, double fwhm) {
    const auto profile = Radial(stack);
    // The cap at 35 leaves at least the zone from 35 to 45 pixels to measure, however wide the
    // star is.
    const double inner = std::min(35.0, 3 * fwhm);
    std::vector<float> values;
    for (std::int32_t dy = -R; dy <= R; ++dy) {
        for (std::int32_t dx = -R; dx <= R; ++dx) {
            const double r = Distance(dx, dy);
            if (inner <= r && r <= R)
                values.push_back(std::fabs(stack.At(dx, dy) - profile[static_cast<std::size_t>(RingOf(dx, dy))]));
        }
    }
    if (values.empty())
        return 0;
    return UpperMedian(std::span<float>(values)) * Stats::kMadToSigma;
}

std::optional<SmearResult> Ghost::Smear(const PsfStack& stack, double fwhm) {
    detail::RequireMainStack(stack);
    if (fwhm < kMinFwhm)
        return std::nullopt;
    const double limit = std::min(45.0, 2.5 * fwhm);
    const double limit2 = limit * limit;
    double sxx = 0;
    double syy = 0;
    double sxy = 0;
    double q = 0;
    for (std::int32_t dy = -R; dy <= R; ++dy) {
        for (std::int32_t dx = -R; dx <= R; ++dx) {
            if (!(dx * dx + dy * dy <= limit2))
                continue;
            const double v = stack.At(dx, dy);
            sxx += v * dx * dx;
            syy += v * dy * dy;
            sxy += v * dx * dy;
            // Independent noise n on each entry gives sxx - syy a standard deviation of n *
            // sqrt(q), where q sums the squared weights dx * dx - dy * dy. Dividing by t below
            // turns that into the noise of e1.
            const double d = dx * dx - dy * dy;
            q += d * d;
        }
    }
    const double t = sxx + syy;
    // Entries are background-subtracted and can be negative, so the sum of moments may be zero or
    // less.
    if (t <= 0)
        return std::nullopt;
    const double e1 = (sxx - syy) / t;
    const double e2 = 2 * sxy / t;
    const double ellip = std::sqrt(e1 * e1 + e2 * e2);
    // The pair (e1, e2) turns at twice the angle of the long axis, hence the halving. Adding 180
    // before the outer fmod folds negative angles: e1 = 0 with e2 < 0 gives -90, then -45, then
    // 135 degrees.
    const double angle = std::fmod(std::fmod(std::atan2(e2, e1) * 0.5 * 180 / std::numbers::pi, 180) + 180, 180);
    const double noise = StackNoise(stack, fwhm) * std::sqrt(q) / t;
    return SmearResult{RoundHalfEven(ellip, 3), RoundHalfEven(angle, 1), RoundHalfEven(noise, 4)};
}

std::optional<TailResult> Ghost::Tail(const PsfStack& stack, double fwhm) {
    detail::RequireMainStack(stack);
    if (fwhm < kMinFwhm)
        return std::nullopt;
    const StackPeak peak = Peak(stack);
    // The disc is centred on the peak, which the search can place 3 pixels off centre on each axis
    // before the parabola step, so the cap is 41 rather than 45.
    const double limit = std::min(41.0, 2.5 * fwhm);
    const double limit2 = limit * limit;
    double s = 0;
    double sx = 0;
    double sy = 0;
    for (std::int32_t dy = -R; dy <= R; ++dy) {
        for (std::int32_t dx = -R; dx <= R; ++dx) {
            const double x = dx - peak.X;
            const double y = dy - peak.Y;
            if (!(x * x + y * y <= limit2))
                continue;
            const double v = stack.At(dx, dy);
            s += v;
            sx += x * v;
            sy += y * v;
        }
    }
    if (s <= 0)
        return std::nullopt;
    const double ox = sx / s;
    const double oy = sy / s;
    return TailResult{RoundHalfEven(std::sqrt(ox * ox + oy * oy) / fwhm, 3), ox, oy};
}

std::optional<double> Ghost::WingShare(const PsfStack& stack, double fwhm) {
    detail::RequireMainStack(stack);
    if (fwhm < kMinFwhm)
        return std::nullopt;
    std::array<double, R + 1> sum{};
    std::array<std::int32_t, R + 1> count{};
    for (std::int32_t dy = -R; dy <= R; ++dy) {
        for (std::int32_t dx = -R; dx <= R; ++dx) {
            const std::int32_t ring = RingOf(dx, dy);
            if (ring > R)
                continue;
            sum[static_cast<std::size_t>(ring)] += stack.At(dx, dy);
            ++count[static_cast<std::size_t>(ring)];
        }
    }
    // The level of the stack's outer edge, rings 40 to 45.
    double edgeSum = 0;
    std::int32_t edgeCount = 0;
    for (std::size_t k = 40; k <= R; ++k) {
        edgeSum += sum[k];
        edgeCount += count[k];
    }
    // A mean per entry, so it can be scaled by each ring's entry count when subtracted below.
    const double edge = edgeSum / edgeCount;

    double core = 0;
    double wings = 0;
    // Stopping at ring 39 keeps the edge rings out of the light they calibrate. For an FWHM of 3,
    // rings 0 to 6 are core and 7 to 18 wings; from 19.5 upward every ring counts as core and the
    // share is 0.
    const double lastRing = std::min(39.0, 6 * fwhm);
    for (std::int32_t k = 0; k <= lastRing; ++k) {
        const double d = sum[static_cast<std::size_t>(k)] - edge * count[static_cast<std::size_t>(k)];
        if (k <= 2 * fwhm)
            core += d;
        else
            wings += d;
    }
    if (!(core + wings > 0))
        return std::nullopt;
    // Wings that fall below the edge level give a share of 0, not a negative one.
    return RoundHalfEven(std::max(0.0, wings) / (core + wings), 4);
}

std::optional<std::vector<double>> Ghost::Signature(const PsfStack& stack, double fwhm) {
    detail::RequireMainStack(stack);
    if (!SignatureMeasurable(fwhm))
        return std::nullopt;
    const StackPeak peak = Peak(stack);
    std::array<double, 2> ringSum{};
    std::array<double, 12> s{};
    for (std::int32_t dy = -R; dy <= R; ++dy) {
        for (std::int32_t dx = -R; dx <= R; ++dx) {
            const double x = dx - peak.X;
            const double y = dy - peak.Y;
            const std::int32_t ring = SignatureRing(std::sqrt(x * x + y * y) / fwhm);
            if (ring < 0)
                continue;
            const double theta = std::atan2(y, x);
            const double v = stack.At(dx, dy);
            const auto base = static_cast<std::size_t>(6 * ring);
            ringSum[static_cast<std::size_t>(ring)] += v;
            for (std::int32_t k = 1; k <= 3; ++k) {
                // Each ring owns six consecutive slots, cosine before sine for k = 1, 2, 3, so the
                // cosine of 2 theta in ring 1 is at index 8. The division by ringSum[i / 6] below
                // relies on this layout.
                s[base + static_cast<std::size_t>(2 * k - 2)] += std::cos(k * theta) * v;
                s[base + static_cast<std::size_t>(2 * k - 1)] += std::sin(k * theta) * v;
            }
        }
    }
    if (ringSum[0] <= 0 || ringSum[1] <= 0)
        return std::nullopt;
    std::vector<double> result(12);
    for (std::size_t i = 0; i < 12; ++i)
        result[i] = RoundHalfEven(s[i] / ringSum[i / 6], 4);
    return result;
}

std::optional<double> Ghost::SignatureNoise(const PsfStack& stack, double fwhm) {
    detail::RequireMainStack(stack);
    if (!SignatureMeasurable(fwhm))
        return std::nullopt;
    const StackPeak peak = Peak(stack);
    std::array<double, 2> ringSum{};
    std::array<std::int32_t, 2> count{};
    for (std::int32_t dy = -R; dy <= R; ++dy) {
        for (std::int32_t dx = -R; dx <= R; ++dx) {
            const double x = dx - peak.X;
            const double y = dy - peak.Y;
            const std::int32_t ring = SignatureRing(std::sqrt(x * x + y * y) / fwhm);
            if (ring < 0)
                continue;
            ringSum[static_cast<std::size_t>(ring)] += stack.At(dx, dy);
            ++count[static_cast<std::size_t>(ring)];
        }
    }
    if (ringSum[0] <= 0 || ringSum[1] <= 0)
        return std::nullopt;
    const double n = StackNoise(stack, fwhm);
    double total = 0;
    for (std::size_t ring = 0; ring < 2; ++ring) {
        // The square of a cosine or sine averages one half round a full ring, so a harmonic sum
        // over count entries has noise of about n * sqrt(count / 2). With 200 entries, n = 0.001
        // and a ring sum of 2, d is 10 * 0.001 / 2 = 0.005.
        const double d = std::sqrt(count[ring] * 0.5) * n / ringSum[ring];
        total += 4 * d * d;
    }
    return RoundHalfEven(std::sqrt(total), 4);
}

} // namespace vantorel
