#pragma once

#include "engine/FitsImage.h"
#include "engine/FrameResult.h"
#include "engine/Star.h"
#include "engine/measure/MachineResources.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

// The frame measurement driver: describes a frame from its header, measures its pixels and plans how many
// frames run at once. All members are static and keep no state; calls for different frames may run at once.
class FrameAnalyzer {
public:
    // Called by Analyze with the image and the result under construction, after the HFR step.
    using Hook = std::function<void(const FitsImage&, FrameResult&)>;
    // One (e1, e2) pair per shape star, in decreasing flux.
    using ShapeList = std::vector<std::pair<double, double>>;

    // ---- Frame description (header facts) ----

    // A new result with the path, file size, shared header, plane size, BITPIX and the header facts.
    static FrameResult Describe(const FitsImage& image, const std::string& path);
    // Fills instrument, object, filter, exposure, date, pier side, image type, altitude, airmass, pixel scale,
    // analysis bin and pedestal of an existing result.
    static void ReadHeaderInfo(const FitsImage& image, FrameResult& result);
    // Arcseconds per analysis pixel from FOCALLEN (mm), XPIXSZ or PIXSIZE1 (um), XBINNING and the analysis bin,
    // rounded to 4 decimals.
    static std::optional<double> PixelScale(const FitsImage& image);
    // (altitude in degrees, airmass): from the header, else computed from RA/DEC, the site and DATE-OBS.
    static std::pair<std::optional<double>, std::optional<double>> Altitude(const FitsImage& image);
    // "BIAS", "DARK", "FLAT" or "DARKFLAT" guessed from the file and folder names, or none.
    static std::optional<std::string> ImageTypeFromPath(std::string_view path);
    // Tokens of a file name that describe capture settings (exp, gain, bin ... or starting with a digit);
    // the token is already lower case.
    static bool IsCaptureParameter(std::string_view token);
    // What the worker plan needs of a frame, from one header read: the analysis plane's pixel count (0 when the
    // header cannot be read) and whether the plane is the 2x2 mean of a Bayer mosaic.
    struct FramePeek {
        std::int64_t Pixels = 0;
        bool Bayer = false;
    };
    static FramePeek PeekFrame(const std::string& path);

    // How many frames to measure at once: processors minus reserved, limited by a memory budget of a quarter
    // of the machine's memory (at most 640 MiB) over the bytes one frame of this size needs. At least 1.
    static int PlanWorkers(const std::string& path, int reserved);
    static int PlanWorkers(const std::string& path, int reserved, const MachineResources& machine);
    static int PlanWorkers(const FramePeek& frame, int reserved, const MachineResources& machine);

    // A run's threads: frames measured at once and the parallelism of the loops inside each frame (the calling
    // thread included; the frames share one pool of that size less one). Both fit the process limits: every
    // thread counts against the threads left, and each reserves a stack of address space beside its frame's bytes.
    struct RunPlan {
        int Workers = 1;
        int InFrameThreads = 1;
    };
    // `workers` above 0 is the count asked for, lowered only where the limits leave no room for it.
    static RunPlan PlanRun(const FramePeek& frame, int reserved, const MachineResources& machine, int workers = 0);

    // ---- Frame analysis ----

    // Describes and measures a frame with pixels. Bad pixel values give zero or absent measures, not failures;
    // a plane smaller than Width x Height fails (InvalidDataException).
    static FrameResult Analyze(const FitsImage& image, const std::string& path, const Hook& hook = {});
    // The frame-wide shape measures of a shape list: CoherentEllip (length of the mean (e1, e2)), TrailAngle
    // (half its direction in degrees, from [0, 180) rounded to 1 decimal, so 179.96 and up give 180) and WEllipMedian
    // (median per-star length). Gives the mean (e1, e2), or none (and changes nothing) for an empty list.
    static std::optional<std::pair<double, double>> ApplyShapes(const ShapeList& shapes, FrameResult& result);
    // Per-pixel noise in data units from differences of pixels two columns apart (sampled, sigma-clipped,
    // divided by sqrt 2), or 0.
    static double PixelNoise(const FitsImage& image);

    // ---- Star shapes (Gaussian-weighted moments) ----

    // Measures the brightest unsaturated stars (at most maxStars) and writes their WeightedEllip,
    // WeightedAngle and PsfFwhm; gives the (e1, e2) of the kept stars in decreasing flux.
    static ShapeList MeasureWeightedShapes(const FitsImage& image, std::vector<Star>& stars, double medianFwhm,
                                           int maxStars);
    // The FWHM in pixels of an n x n stamp (half size m) centred at offset (dx, dy), or NaN.
    static double AdaptiveFwhm(std::span<const double> stamp, int n, int m, double dx, double dy, double background,
                               double variance, double sigma);
    // True when the n x n stamp holds two separate peaks.
    static bool IsBlend(std::span<const double> stamp, int n, double background, std::span<const double> border);
    // The field-rotation measure from the stars' shapes and the mean (e1, e2), or none.
    static std::optional<double> FieldRotation(const std::vector<Star>& stars, int width, int height, double m1,
                                               double m2);
};

} // namespace vantorel
