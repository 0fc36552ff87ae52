#pragma once

#include "engine/FitsImage.h"
#include "engine/Star.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantorel {

// A median PSF stack: a square array of side n = 2R + 1, row-major. The entry for a column offset dx and a row
// offset dy (each from -R to R, relative to the stars' rounded centres) is at (dy + R) * n + (dx + R). Values are
// fractions of each star's peak above its background, so the centre is close to 1.
struct PsfStack {
    std::int32_t Radius = 0;
    std::vector<float> Values;

    std::int32_t Side() const noexcept { return 2 * Radius + 1; }
    float At(std::int32_t dx, std::int32_t dy) const noexcept {
        return Values[static_cast<std::size_t>(dy + Radius) * static_cast<std::size_t>(Side()) +
                      static_cast<std::size_t>(dx + Radius)];
    }
};

// A reflection ghost: its strength as a fraction of the stacked star's peak (4 decimals) and its offset in
// pixels from the star.
struct GhostResult {
    double Strength = 0;
    std::int32_t Dx = 0;
    std::int32_t Dy = 0;
};

// The strongest streak direction of a stack: its mean excess over the median direction (5 decimals), its
// significance (1 decimal), its unit direction (2 decimals) and the distance out to which it stands above the
// noise, in whole pixels.
struct StreakResult {
    double Excess = 0;
    double Z = 0;
    double Dx = 0;
    double Dy = 0;
    std::int32_t Length = 0;
};

// Second-moment elongation of the stacked core: ellipticity (3 decimals), its direction in degrees in [0, 180)
// measured from +x toward +y (1 decimal) and its noise level (4 decimals).
struct SmearResult {
    double Ellip = 0;
    double Angle = 0;
    double Noise = 0;
};

// Offset of the core's light centroid from its peak: the shift relative to the FWHM (3 decimals) and the offset
// itself in pixels (unrounded).
struct TailResult {
    double Shift = 0;
    double Dx = 0;
    double Dy = 0;
};

// Sub-pixel position of a stack's peak, offsets from the centre entry.
struct StackPeak {
    double X = 0;
    double Y = 0;
};

// Median PSF stacks of the brightest stars and the faint artefacts measured on them: reflection ghosts,
// streaks, and the shape of the stacked core (smear, tail, wing share, angular signature).
//
// The "upper median" used by every stack, ring profile and noise level here is the value at index floor(n / 2)
// of the values sorted ascending with NaN before every number (0 for no values); the ring of an entry is its
// distance from the centre rounded half to even. Every operation except Stack and Streak works on the 91 x 91
// stack (R = 45) and rejects any other size with IndexOutOfRangeException.
class Ghost {
public:
    static constexpr std::int32_t MainRadius = 45; // the 91 x 91 ghost and shape stack
    static constexpr std::int32_t MinStamps = 15;  // fewer usable stars give no stack

    Ghost() = delete;

    // The median stack of up to `take` bright stars, after passing over the `skip` brightest candidates.
    // Candidates are unsaturated stars strictly more than R pixels inside the plane, in order of decreasing flux
    // (stable: equal fluxes keep detection order; a NaN flux counts as the lowest). None with fewer than 15
    // stamps.
    static std::optional<PsfStack> Stack(const FitsImage& image, std::span<const Star> stars, std::int32_t radius,
                                         std::int32_t take, std::int32_t skip);

    // The 46-entry ring profile: entry k is the upper median of the entries whose ring is k.
    static std::array<float, MainRadius + 1> Radial(const PsfStack& stack);

    // The mean residual (stack minus ring profile) over the 3 x 3 block around (dx, dy); positions outside
    // the stack or beyond ring 45 are left out; 0 when none is left.
    static double LeftoverAt(const PsfStack& stack, std::int32_t dx, std::int32_t dy, std::span<const float> profile);

    // Robust noise (upper median of |LeftoverAt| times 1.4826) over every second offset with 4 <= r <= 44.
    static double SmoothedNoise(const PsfStack& stack);

    // The reflection-ghost candidate of a stack, given the frame's star FWHM in pixels.
    static std::optional<GhostResult> Measure(const PsfStack& stack, double fwhm);

    // Whether a ghost found on the main stack also shows on the stack of the next 300 fainter stars.
    static bool Confirmed(const FitsImage& image, std::span<const Star> stars, const PsfStack& stack,
                          const GhostResult& ghost);

    // The strongest ray of light running out of the stacked star, on a stack of half size R.
    static std::optional<StreakResult> Streak(const PsfStack& stack, std::int32_t radius, double fwhm);

    // Shape measures of the stacked core (91 x 91 stack); all are empty when the FWHM is below 2.5 pixels.
    static StackPeak Peak(const PsfStack& stack);
    static double StackNoise(const PsfStack& stack, double fwhm);
    static std::optional<SmearResult> Smear(const PsfStack& stack, double fwhm);
    static std::optional<TailResult> Tail(const PsfStack& stack, double fwhm);
    static std::optional<double> WingShare(const PsfStack& stack, double fwhm);
    // Twelve angular harmonics (cos and sin of 1, 2 and 3 theta) of the light in two rings around the peak,
    // 1 to 1.75 and 1.75 to 3 FWHM, each normalised by its ring's light; none when 3 FWHM exceeds 43 pixels.
    static std::optional<std::vector<double>> Signature(const PsfStack& stack, double fwhm);
    static std::optional<double> SignatureNoise(const PsfStack& stack, double fwhm);

    // The upper median of a run of values (reorders them).
    static float UpperMedian(std::span<float> values);
    static double UpperMedian(std::span<double> values);
};

} // namespace vantorel
