// The measurement half of FrameAnalyzer: Analyze, in its fixed order of steps, and the pixel-difference noise.
#include "engine/measure/FrameAnalyzer.h"

#include "common/Errors.h"
#include "common/Numeric.h"
#include "engine/Grid.h"
#include "engine/measure/FieldMapper.h"
#include "engine/measure/Ghost.h"
#include "engine/measure/Halo.h"
#include "engine/measure/Hfr.h"
#include "engine/measure/MoffatPsf.h"
#include "engine/measure/Photometry.h"
#include "engine/measure/StarDetector.h"
#include "engine/measure/Stats.h"
#include "engine/measure/detail/ScratchBuffer.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace vantorel {

namespace {

constexpr int kTileSize = 256;         // pixels: edge of a background tile
constexpr double kDetectionSigma = 5;  // detection threshold above the tile background, in tile noise
constexpr int kSmallestStarArea = 5;   // pixels: smaller blobs are noise or hot pixels
constexpr int kLargestStarArea = 5000; // pixels: larger blobs are nebulae, galaxies or gradients
constexpr int kMaxShapeStars = 300;    // brightest unsaturated stars measured for shapes
constexpr int kMinPsfStars = 5;        // fewer stars with a weighted shape give no frame PSF FWHM

constexpr std::int64_t kNoiseSamplePairs = 400'000; // pixel pairs PixelNoise looks at, about, at most
constexpr std::size_t kMinNoiseSamples = 100;       // fewer samples give no noise estimate
constexpr double kMeanAbsToSigma = 1.2533;          // sqrt(pi / 2): mean absolute value of a Gaussian to sigma
constexpr double kClipSigmas = 4;                   // samples beyond this many sigma are outliers
constexpr double kSqrt2 = 1.4142135623730951;       // a difference of two pixels has sqrt 2 times their noise

// The count of the samples at most `limit` and the root mean square of those samples, summed in their order
// (without copying them out).
struct Clipped {
    std::size_t Count = 0;
    double Rms = 0;
};

Clipped ClippedRms(const std::vector<double>& samples, double limit) {
    double sum = 0;
    std::size_t count = 0;
    for (double v : samples) {
        if (v <= limit) {
            sum += v * v;
            ++count;
        }
    }
    return {count, std::sqrt(sum / static_cast<double>(count))};
}

} // namespace

FrameResult FrameAnalyzer::Analyze(const FitsImage& image, const std::string& path, const Hook& hook) {
    // Every pass below indexes the plane by width and height.
    if (image.Width < 0 || image.Height < 0 ||
        image.Pixels.size() < static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height))
        throw InvalidDataException("Analysis plane smaller than its width and height");

    // Description.
    FrameResult result = Describe(image, path);
    result.Measured = true;

    // Side work: PixelNoise reads only the plane and the halo only the plane and the tile background, so they
    // run beside the detection instead of after it. With a few frames in flight, the detection's serial
    // connected-components scan and star building would otherwise leave cores idle. Each side result is written
    // into the result at its own step, so the values and the order the result is filled in do not change.
    tbb::task_group side;
    // Waits for the side tasks when a step throws, so none outlives the locals it writes.
    struct SideGuard {
        tbb::task_group& Group;
        bool Waited = false;
        ~SideGuard() {
            if (!Waited) {
                Group.cancel();
                try {
                    Group.wait();
                } catch (...) {
                }
            }
        }
    } sideGuard{side};
    double pixelNoise = 0;
    side.run([&] { pixelNoise = PixelNoise(image); });

    // Maximum, tile background, saturation level, detection. The maximum and the detection mask come from the
    // tile pass, which reads every pixel anyway. The mask's buffer is kept by the thread from frame to frame.
    float planeMaximum = 0;
    detail::ScratchBuffer<detail::DetectionMaskTag> maskBuffer(static_cast<std::size_t>(image.Width) *
                                                               static_cast<std::size_t>(image.Height));
    const std::span<std::uint8_t> mask(maskBuffer.Get());
    TileBackground background =
        StarDetector::ComputeTileBackground(image, kTileSize, planeMaximum, kDetectionSigma, mask);
    const double maximum = planeMaximum;
    const double saturation = StarDetector::SaturationLevel(image, maximum);

    // The halo's inputs, the median tile noise and the sky level, come from the tile background alone.
    const double backgroundNoise = Stats::Median(background.Noise);
    const double sky = Stats::Median(background.Background);
    const double skyLevel = RoundHalfEven(sky, 1);
    Halo::Result halo;
    side.run([&] { halo = Halo::Measure(image, skyLevel, backgroundNoise, result.PixelScale); });

    std::vector<Star> detected =
        StarDetector::DetectInMask(image, background, mask, saturation, kSmallestStarArea, kLargestStarArea);

    // Background map and the median tile noise.
    std::vector<float> medians = background.Background;
    result.BackgroundNoise = backgroundNoise;
    result.BackgroundMap = Grid::FromArray(std::move(medians), background.Rows, background.Cols);

    // Stars and their counts. Later steps measure the result's own list in place, so the hook sees the
    // stars as measured so far.
    result.Stars = std::move(detected);
    std::vector<Star>& stars = result.Stars;
    result.NStars = static_cast<std::int32_t>(stars.size());
    result.UnsaturatedStars = static_cast<std::int32_t>(
        std::count_if(stars.begin(), stars.end(), [](const Star& s) { return !s.Saturated; }));

    sideGuard.Waited = true;
    side.wait();

    // Sky level and pixel noise.
    result.SkyLevel = skyLevel;
    result.SkyNoise = RoundHalfEven(pixelNoise, 2);

    // Halo around the brightest stars, from the rounded sky level; each value stays absent when not measured.
    result.HaloSpread = halo.Spread;
    result.HaloGlow = halo.Glow;

    // No stars: the star measures keep their defaults.
    if (stars.empty())
        return result;

    // Median size.
    std::vector<double> diameters;
    diameters.reserve(stars.size());
    for (const Star& s : stars)
        diameters.push_back(s.Diameter);
    const double medianSize = Stats::Median(std::span<double>(diameters));
    result.MedianFwhm = RoundHalfEven(medianSize, 2);

    // Half-flux radius.
    const Hfr::Statistics hfr = Hfr::Measure(image, stars, sky, medianSize);
    result.MedianHfr = RoundHalfEven(hfr.Median, 2);
    result.HfrStDev = RoundHalfEven(hfr.Spread, 2);
    result.HfrStars = hfr.Count;

    // Hook.
    if (hook)
        hook(image, result);

    // Weighted shapes of the brightest unsaturated stars; writes WeightedEllip, WeightedAngle and PsfFwhm of
    // the stars it measures.
    const ShapeList shapes = MeasureWeightedShapes(image, stars, medianSize, kMaxShapeStars);
    result.NShapeStars = static_cast<std::int32_t>(shapes.size());

    // Frame PSF FWHM: median Star::PsfFwhm over the stars with both WeightedEllip and PsfFwhm, when at least
    // kMinPsfStars have them.
    {
        std::vector<double> psf;
        for (const Star& s : stars) {
            if (!std::isnan(s.WeightedEllip) && !std::isnan(s.PsfFwhm))
                psf.push_back(s.PsfFwhm);
        }
        if (psf.size() >= static_cast<std::size_t>(kMinPsfStars))
            result.PsfFwhm = RoundHalfEven(Stats::Median(std::span<double>(psf)), 2);
    }

    // Aperture photometry at the frame's star FWHM (the rounded PsfFwhm, else MedianFwhm).
    Photometry::Measure(image, stars, result.StarFwhm());

    // Moffat fit.
    if (const std::optional<MoffatPsf::Result> moffat = MoffatPsf::Measure(image, stars, saturation)) {
        result.MoffatFwhm = RoundHalfEven(moffat->Fwhm, 3);
        result.MoffatEccentricity = RoundHalfEven(moffat->Eccentricity, 3);
    }

    // Reflection and shape stack of the 60 brightest usable stars, measured at the frame's star FWHM.
    const double starFwhm = result.StarFwhm();
    if (const std::optional<PsfStack> stack = Ghost::Stack(image, stars, Ghost::MainRadius, 60, 0)) {
        if (const std::optional<GhostResult> ghost = Ghost::Measure(*stack, starFwhm);
            ghost && Ghost::Confirmed(image, stars, *stack, *ghost)) {
            result.GhostStrength = ghost->Strength;
            result.GhostDx = ghost->Dx;
            result.GhostDy = ghost->Dy;
        }
        if (const std::optional<SmearResult> smear = Ghost::Smear(*stack, starFwhm)) {
            result.SmearEllip = smear->Ellip;
            result.SmearAngle = smear->Angle;
            result.SmearNoise = smear->Noise;
        }
        result.ShapeSignature = Ghost::Signature(*stack, starFwhm);
        result.ShapeNoise = Ghost::SignatureNoise(*stack, starFwhm);
        result.WingShare = Ghost::WingShare(*stack, starFwhm);
        if (const std::optional<TailResult> tail = Ghost::Tail(*stack, starFwhm)) {
            result.TailShift = tail->Shift;
            result.TailDx = RoundHalfEven(tail->Dx, 2);
            result.TailDy = RoundHalfEven(tail->Dy, 2);
        }
    }

    // Streak stack of the 40 brightest usable stars.
    constexpr std::int32_t kStreakRadius = 128;
    if (const std::optional<PsfStack> stack = Ghost::Stack(image, stars, kStreakRadius, 40, 0)) {
        if (const std::optional<StreakResult> streak = Ghost::Streak(*stack, kStreakRadius, starFwhm)) {
            result.StreakExcess = streak->Excess;
            result.StreakZ = streak->Z;
            result.StreakDx = streak->Dx;
            result.StreakDy = streak->Dy;
            result.StreakLength = streak->Length;
        }
    }

    // Field map of star sizes and shapes.
    result.Field = FieldMapper::ShapeOf(stars, image.Width, image.Height, FieldMapper::kColumns);

    // Frame-wide shape measures from the shape list (they keep their defaults when it is empty).
    const std::optional<std::pair<double, double>> meanShape = ApplyShapes(shapes, result);
    if (!meanShape)
        return result;
    const auto [m1, m2] = *meanShape;

    // Field rotation, absent when it gives none.
    result.FieldRotation = FieldRotation(stars, image.Width, image.Height, m1, m2);

    return result;
}

std::optional<std::pair<double, double>> FrameAnalyzer::ApplyShapes(const ShapeList& shapes, FrameResult& result) {
    if (shapes.empty())
        return std::nullopt;

    // Mean shape.
    double sum1 = 0;
    double sum2 = 0;
    for (const auto& [e1, e2] : shapes) {
        sum1 += e1;
        sum2 += e2;
    }
    const double m1 = sum1 / static_cast<double>(shapes.size());
    const double m2 = sum2 / static_cast<double>(shapes.size());

    // Coherent ellipticity: the length of the mean shape.
    result.CoherentEllip = RoundHalfEven(std::sqrt(m1 * m1 + m2 * m2), 3);

    // Trail angle in [0, 180): half the direction of the mean (e1, e2); fmod keeps the dividend's sign.
    const double degrees = std::atan2(m2, m1) * 0.5 * 180 / std::numbers::pi;
    result.TrailAngle = RoundHalfEven(std::fmod(std::fmod(degrees, 180.0) + 180, 180.0), 1);

    // Median per-star ellipticity.
    std::vector<double> lengths;
    lengths.reserve(shapes.size());
    for (const auto& [e1, e2] : shapes)
        lengths.push_back(std::sqrt(e1 * e1 + e2 * e2));
    result.WEllipMedian = RoundHalfEven(Stats::Median(std::span<double>(lengths)), 3);
    return std::pair{m1, m2};
}

double FrameAnalyzer::PixelNoise(const FitsImage& image) {
    const std::int64_t width = image.Width;
    const std::int64_t height = image.Height;
    if (width <= 7 || height <= 1)
        return 0;
    const std::int64_t perRow = (width - 2) / 3;
    std::int64_t step = height * perRow / kNoiseSamplePairs;
    if (step < 2)
        step = 1;
    const auto capacity = static_cast<std::size_t>(perRow * ((height + step - 1) / step));

    std::vector<double> samples;
    samples.reserve(capacity);
    const float* pixels = image.Pixels.data();
    for (std::int64_t y = 0; y < height && samples.size() < capacity; y += step) {
        const float* line = pixels + y * width;
        for (std::int64_t x = 0; samples.size() < capacity; x += 3) {
            const float a = line[x];
            const float b = line[x + 2];
            if (std::isfinite(a) && std::isfinite(b))
                samples.push_back(std::abs(static_cast<double>(a) - static_cast<double>(b)));
            if (x + 3 + 2 >= width)
                break;
        }
    }
    if (samples.size() < kMinNoiseSamples)
        return 0;

    double sigma = Stats::Median(samples) * Stats::kMadToSigma;
    if (!(sigma > 0)) {
        double sum = 0;
        for (double v : samples)
            sum += v;
        sigma = sum / static_cast<double>(samples.size()) * kMeanAbsToSigma;
    }
    if (!(sigma > 0))
        return 0;

    const Clipped first = ClippedRms(samples, kClipSigmas * sigma);
    if (first.Count >= kMinNoiseSamples) {
        const double h = first.Rms;
        const Clipped second = ClippedRms(samples, kClipSigmas * h);
        sigma = second.Count >= kMinNoiseSamples ? second.Rms : h;
    }
    return sigma / kSqrt2;
}

} // namespace vantorel
