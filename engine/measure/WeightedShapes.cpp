// Star shapes from Gaussian-weighted second moments: per-star ellipticity, position angle and adaptive FWHM,
// blend rejection, and the frame's field-rotation measure.

#include "engine/measure/FrameAnalyzer.h"

#include "common/Numeric.h"
#include "engine/measure/Stats.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>

namespace vantorel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// FWHM over sigma of a Gaussian, as the weight's width is derived from the median star size.
constexpr double kWeightFwhmPerSigma = 2.355;
// FWHM over sigma of a Gaussian, as the adaptive size is reported.
constexpr double kFwhmPerSigma = 2.3548;
// The weight is this many times wider than the median star, and never narrower than kMinWeightSigma pixels.
constexpr double kWeightWidening = 1.5;
constexpr double kMinWeightSigma = 1.2;
// Re-measurements of the adaptive size.
constexpr int kMaxAdaptiveSteps = 6;
// An entry is dropped when its minor variance exceeds this many times the median.
constexpr double kSizeLimitFactor = 2;
// Blends are rejected only while they make up less than this share of the entries.
constexpr double kBlendShare = 0.3;
// FieldRotation uses stars at least this fraction of the half diagonal from the centre, and needs 20 of them.
constexpr double kOuterFraction = 0.6;
constexpr int kMinRotationStars = 20;
// Candidates per block of the parallel loop over the stamps.
constexpr std::size_t kStarsPerBlock = 8;

// ((angle mod 180) + 180) mod 180 in degrees from atan2(e2, e1): the position angle of the long axis, in
// [0, 180), with the remainder keeping the dividend's sign.
double PositionAngle(double e1, double e2) noexcept {
    return std::fmod(std::fmod(std::atan2(e2, e1) * 0.5 * 180 / std::numbers::pi, 180) + 180, 180);
}

struct ShapeEntry {
    Star* StarRef;
    double E1;
    double E2;
    double MinorVariance; // the smaller eigenvalue of the weighted second-moment matrix, square pixels
    bool IsBlend;
};

} // namespace

FrameAnalyzer::ShapeList FrameAnalyzer::MeasureWeightedShapes(const FitsImage& image, std::vector<Star>& stars,
                                                              double medianFwhm, int maxStars) {
    ShapeList shapes;
    const double sigma = std::max(kMinWeightSigma, kWeightWidening * medianFwhm / kWeightFwhmPerSigma);
    const std::int64_t m = SaturatingInt32(std::ceil(4 * sigma));
    const std::int64_t n = 2 * m + 1;
    const std::int64_t width = image.Width;
    const std::int64_t height = image.Height;
    // No star can hold a full stamp on a plane smaller than the stamp (or on a plane without pixels).
    if (n > width || n > height || static_cast<std::size_t>(width * height) > image.Pixels.size() || maxStars <= 0)
        return shapes;

    // The brightest unsaturated stars; equal fluxes keep the detection order.
    std::vector<Star*> candidates;
    candidates.reserve(stars.size());
    for (Star& star : stars) {
        if (!star.Saturated)
            candidates.push_back(&star);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Star* a, const Star* b) { return NanFirstLess{}(b->Flux, a->Flux); });
    if (candidates.size() > static_cast<std::size_t>(maxStars))
        candidates.resize(static_cast<std::size_t>(maxStars));

    const int side = static_cast<int>(n);
    const int half = static_cast<int>(m);
    const float* pixels = image.Pixels.data();
    const double twoSigma2 = 2 * sigma * sigma;

    // Each candidate is measured on its own: the loop writes only the candidate's slot and its own star's PsfFwhm,
    // and the slots are read in candidate order afterwards, so the result does not depend on the thread count.
    // Each block of candidates reuses one stamp array and one border array.
    std::vector<std::optional<ShapeEntry>> measured(candidates.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), kStarsPerBlock),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          std::vector<double> stamp(static_cast<std::size_t>(n * n));
                          std::vector<double> border(static_cast<std::size_t>(4 * n - 4));
                          for (std::size_t c = range.begin(); c != range.end(); ++c) {
                              Star* star = candidates[c];
                              const std::int64_t cx = SaturatingInt32(RoundHalfEven(star->X, 0));
                              const std::int64_t cy = SaturatingInt32(RoundHalfEven(star->Y, 0));
                              if (cx - m < 0 || cy - m < 0 || cx + m >= width || cy + m >= height)
                                  continue;

                              for (std::int64_t j = 0; j < n; ++j) {
                                  const float* row = pixels + (cy - m + j) * width + (cx - m);
                                  for (std::int64_t k = 0; k < n; ++k)
                                      stamp[static_cast<std::size_t>(j * n + k)] = row[k];
                              }
                              std::size_t b = 0;
                              for (int k = 0; k < side; ++k)
                                  border[b++] = stamp[static_cast<std::size_t>(k)];
                              for (int k = 0; k < side; ++k)
                                  border[b++] = stamp[static_cast<std::size_t>((side - 1) * side + k)];
                              for (int j = 1; j < side - 1; ++j) {
                                  border[b++] = stamp[static_cast<std::size_t>(j * side)];
                                  border[b++] = stamp[static_cast<std::size_t>(j * side + side - 1)];
                              }
                              // The median only reorders the border; its values stay the same for the blend test.
                              const double background = Stats::Median(std::span<double>(border));

                              const double dx = star->X - static_cast<double>(cx);
                              const double dy = star->Y - static_cast<double>(cy);
                              double s = 0;
                              double sxx = 0;
                              double syy = 0;
                              double sxy = 0;
                              for (int j = 0; j < side; ++j) {
                                  const double v = (j - half) - dy;
                                  for (int k = 0; k < side; ++k) {
                                      const double u = (k - half) - dx;
                                      const double w = std::exp(-(u * u + v * v) / twoSigma2);
                                      const double i = w * (stamp[static_cast<std::size_t>(j * side + k)] - background);
                                      s += i;
                                      sxx += i * u * u;
                                      syy += i * v * v;
                                      sxy += i * u * v;
                                  }
                              }
                              if (s <= 0)
                                  continue;
                              const double mxx = sxx / s;
                              const double myy = syy / s;
                              const double mxy = sxy / s;
                              const double t = mxx + myy;
                              if (t <= 0)
                                  continue;
                              const double e1 = (mxx - myy) / t;
                              const double e2 = 2 * mxy / t;
                              const double e = std::sqrt(e1 * e1 + e2 * e2);
                              const double variance = t / 2;

                              star->PsfFwhm = AdaptiveFwhm(stamp, side, half, dx, dy, background, variance, sigma);
                              const bool blend = IsBlend(stamp, side, background, border);
                              measured[c] = ShapeEntry{star, e1, e2, variance * (1 - e), blend};
                          }
                      });

    std::vector<ShapeEntry> entries;
    entries.reserve(candidates.size());
    for (const std::optional<ShapeEntry>& entry : measured) {
        if (entry)
            entries.push_back(*entry);
    }
    if (entries.empty())
        return shapes;

    std::vector<double> minors;
    minors.reserve(entries.size());
    std::size_t blends = 0;
    for (const ShapeEntry& entry : entries) {
        minors.push_back(entry.MinorVariance);
        if (entry.IsBlend)
            ++blends;
    }
    const double medianMinor = Stats::Median(std::span<double>(minors));
    const double sizeLimit = medianMinor * kSizeLimitFactor;
    // In a crowded field most stars touch a neighbour; blends are then kept like any other star.
    const bool fewBlends = kBlendShare * static_cast<double>(entries.size()) > static_cast<double>(blends);

    shapes.reserve(entries.size());
    for (const ShapeEntry& entry : entries) {
        if (medianMinor > 0 && entry.MinorVariance > sizeLimit)
            continue; // too wide for a single star: keeps its PsfFwhm but gets no shape
        if (fewBlends && entry.IsBlend) {
            entry.StarRef->PsfFwhm = kNaN;
            continue;
        }
        entry.StarRef->WeightedEllip = std::sqrt(entry.E1 * entry.E1 + entry.E2 * entry.E2);
        entry.StarRef->WeightedAngle = PositionAngle(entry.E1, entry.E2);
        shapes.emplace_back(entry.E1, entry.E2);
    }
    return shapes;
}

double FrameAnalyzer::AdaptiveFwhm(std::span<const double> stamp, int n, int m, double dx, double dy, double background,
                                   double variance, double sigma) {
    // g is the variance of the weight used so far, l the star's per-axis variance measured with it. For a
    // Gaussian star of variance h under a Gaussian weight of variance g, l = h g / (h + g), so h = l g / (g - l);
    // the weight is set to h and the star re-measured until they agree.
    double g = sigma * sigma;
    double l = variance;
    for (int step = 1;; ++step) {
        if (l <= 0 || l >= 0.9 * g)
            return kNaN;
        const double h = l * g / (g - l);
        if (std::fabs(h - g) < 0.001 * g)
            return kFwhmPerSigma * std::sqrt(h);

        double s = 0;
        double r = 0;
        for (int j = 0; j < n; ++j) {
            const double v = (j - m) - dy;
            for (int k = 0; k < n; ++k) {
                const double u = (k - m) - dx;
                const double r2 = u * u + v * v;
                const double w = std::exp(-r2 / (2 * h));
                const double i = w * (stamp[static_cast<std::size_t>(j) * n + k] - background);
                s += i;
                r += i * r2;
            }
        }
        if (s <= 0)
            return kNaN;
        l = (r / s) * 0.5;
        if (step == kMaxAdaptiveSteps)
            return l > 0 && l < 0.9 * h ? kFwhmPerSigma * std::sqrt(l * h / (h - l)) : kNaN;
        g = h;
    }
}

bool FrameAnalyzer::IsBlend(std::span<const double> stamp, int n, double background, std::span<const double> border) {
    if (n < 5)
        return false; // no room for a peak with a full ring of neighbours inside the smoothed stamp
    // 3x3 box-smoothed stamp above the background, zero on the outermost ring.
    std::vector<double> smooth(static_cast<std::size_t>(n) * n, 0.0);
    const auto at = [n](int j, int k) { return static_cast<std::size_t>(j) * n + k; };
    for (int j = 1; j < n - 1; ++j) {
        for (int k = 1; k < n - 1; ++k) {
            double sum = 0;
            for (int jj = j - 1; jj <= j + 1; ++jj) {
                for (int kk = k - 1; kk <= k + 1; ++kk)
                    sum += stamp[at(jj, kk)];
            }
            smooth[at(j, k)] = sum / 9 - background;
        }
    }

    // Noise of the smoothed stamp: the border's robust sigma over 3 (the 3x3 mean of 9 pixels).
    std::vector<double> deviations;
    deviations.reserve(border.size());
    for (double value : border)
        deviations.push_back(std::fabs(value - background));
    const double noise = Stats::Median(std::span<double>(deviations)) * Stats::kMadToSigma / 3;

    struct Peak {
        double Value;
        int Column;
        int Row;
    };
    std::vector<Peak> peaks;
    for (int j = 2; j <= n - 3; ++j) {
        for (int k = 2; k <= n - 3; ++k) {
            const double s = smooth[at(j, k)];
            if (!(s > 5 * noise))
                continue;
            bool isPeak = true;
            for (int jj = j - 1; jj <= j + 1 && isPeak; ++jj) {
                for (int kk = k - 1; kk <= k + 1; ++kk) {
                    if ((jj != j || kk != k) && !(s > smooth[at(jj, kk)])) {
                        isPeak = false;
                        break;
                    }
                }
            }
            if (isPeak)
                peaks.push_back(Peak{s, k, j});
        }
    }
    if (peaks.size() < 2)
        return false;

    std::size_t main = 0;
    for (std::size_t i = 1; i < peaks.size(); ++i) {
        if (peaks[i].Value > peaks[main].Value)
            main = i;
    }
    const Peak top = peaks[main];
    for (const Peak& peak : peaks) {
        if (peak.Column == top.Column && peak.Row == top.Row && peak.Value == top.Value)
            continue;
        const double q = peak.Value;
        if (0.25 * top.Value > q)
            continue;
        // The lowest point of the smoothed stamp on the segment between the two peaks, 9 samples.
        double valley = std::numeric_limits<double>::infinity();
        for (double t = 0.1; t < 0.95; t += 0.1) {
            const int column = SaturatingInt32(RoundHalfEven(top.Column + t * (peak.Column - top.Column), 0));
            const int row = SaturatingInt32(RoundHalfEven(top.Row + t * (peak.Row - top.Row), 0));
            valley = std::min(valley, smooth[at(row, column)]);
        }
        if (q - valley > std::max(0.1 * q, 3 * noise))
            return true;
    }
    return false;
}

std::optional<double> FrameAnalyzer::FieldRotation(const std::vector<Star>& stars, int width, int height, double m1,
                                                   double m2) {
    const double cx = (width - 1) / 2.0;
    const double cy = (height - 1) / 2.0;
    const double halfDiagonal = std::sqrt(cx * cx + cy * cy);
    double sum = 0;
    int count = 0;
    for (const Star& star : stars) {
        if (std::isnan(star.WeightedEllip))
            continue;
        const double x = star.X - cx;
        const double y = star.Y - cy;
        const double rho = std::sqrt(x * x + y * y);
        if (kOuterFraction * halfDiagonal > rho)
            continue;
        const double phi = std::atan2(y, x);
        const double theta = 2 * star.WeightedAngle * std::numbers::pi / 180;
        const double e = star.WeightedEllip;
        // Minus the radial component of the star's ellipticity after the frame's mean is removed: positive for
        // tangential stretching.
        sum -= (e * std::cos(theta) - m1) * std::cos(2 * phi) + (e * std::sin(theta) - m2) * std::sin(2 * phi);
        ++count;
    }
    if (count < kMinRotationStars)
        return std::nullopt;
    return RoundHalfEven(sum / count, 3);
}

} // namespace vantorel
