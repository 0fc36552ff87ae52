#pragma once

#include "common/HeaderDictionary.h"
#include "engine/FieldShape.h"
#include "engine/Grid.h"
#include "engine/PlateSolution.h"
#include "engine/Star.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

// The measurements and header facts of one frame, or its path and error text when it could not be read.
// Field order is the key order of the cached JSON form. Sizes are in analysis-plane pixels; "round n" means
// rounded half to even to n decimals.
struct FrameResult {
    std::string Path;                         // full path of the frame file
    std::int32_t NStars = 0;                  // stars detected
    std::int32_t UnsaturatedStars = 0;        // detected stars not flagged saturated
    double MedianFwhm = 0;                    // median Star::Diameter, round 2
    std::optional<double> PsfFwhm;            // median Star::PsfFwhm of stars with a weighted shape, round 2
    std::optional<double> MoffatFwhm;         // median Moffat FWHM, round 3
    std::optional<double> MoffatEccentricity; // median Moffat eccentricity, round 3
    std::int32_t AnalysisBin = 1;             // 2 when the plane is the 2x2 mean of a Bayer mosaic
    bool Measured = false;                    // the pixels were analysed
    double MedianHfr = 0;                     // median half-flux radius, round 2
    double HfrStDev = 0;                      // MAD of the half-flux radii times 1.4826, round 2
    std::int32_t HfrStars = 0;                // stars that gave a half-flux radius
    double CoherentEllip = 0;                 // length of the mean (e1, e2), round 3
    std::optional<double> PixelScale;         // arcseconds per analysis pixel, round 4
    // StarFwhm and FwhmArcsec are computed, below.
    double TrailAngle = 0;                             // direction of the mean (e1, e2), degrees in [0, 180), round 1
    std::optional<double> GhostStrength;               // strength of a confirmed reflection ghost
    std::int32_t GhostDx = 0;                          // ghost offset from the star, columns
    std::int32_t GhostDy = 0;                          // ghost offset from the star, rows
    std::optional<double> SmearEllip;                  // ellipticity of the median star stack
    double SmearAngle = 0;                             // direction of that ellipticity
    std::optional<double> SmearNoise;                  // noise level of that ellipticity
    std::optional<double> TailShift;                   // centroid offset of the stacked star from its peak / FWHM
    double TailDx = 0;                                 // x part of that offset, round 2
    double TailDy = 0;                                 // y part of that offset, round 2
    std::optional<double> StreakExcess;                // excess of the strongest streak direction
    std::optional<double> StreakZ;                     // its significance
    double StreakDx = 0;                               // streak direction, x part
    double StreakDy = 0;                               // streak direction, y part
    std::int32_t StreakLength = 0;                     // streak length in pixels
    std::optional<std::vector<double>> ShapeSignature; // the stacked star's shape harmonics
    std::optional<double> ShapeNoise;                  // noise level of the signature
    std::optional<double> ShapeDeviation;              // carried for the scan cache
    std::optional<double> WingShare;                   // share of the stacked star's flux in its wings
    std::optional<double> WingRatio;                   // carried for the scan cache
    std::optional<FieldShape> Field;                   // field map of star sizes and shapes
    double WEllipMedian = 0;                           // median length of the per-star (e1, e2), round 3
    std::optional<double> FieldRotation;               // field-rotation measure
    std::int32_t NShapeStars = 0;                      // stars with a weighted shape
    double SkyLevel = 0;                               // median of the tile background medians, round 1 (data units)
    std::optional<double> Pedestal;                    // BLKLEVEL or PEDESTAL when a number of at least 0
    double SkyNoise = 0;                               // per-pixel noise from pixel differences, round 2
    std::optional<std::string> Error;                  // why the frame could not be read
    std::optional<std::string> Instrument;             // INSTRUME, or ""
    std::optional<std::string> Object;                 // OBJECT, or ""
    std::optional<std::string> Filter;                 // FILTER, or ""
    std::optional<std::string> ExpTime;                // EXPTIME, else EXPOSURE, or ""
    std::optional<std::string> DateObs;                // DATE-OBS, else DATE-LOC, or ""
    std::optional<std::string> PierSide;               // PIERSIDE, or ""
    std::optional<double> Altitude;                    // object altitude in degrees, round 1
    std::optional<double> Airmass;                     // AIRMASS unrounded, else computed, round 3
    std::optional<PlateSolution> Plate;                // carried for the scan cache
    std::optional<std::string> PlateVersion;           // carried for the scan cache
    std::optional<std::string> ImageType;              // IMAGETYP, else FRAMETYP, else guessed from the path, or ""
    std::int32_t Width = 0;                            // width of the analysis plane
    std::int32_t Height = 0;                           // height of the analysis plane
    std::optional<std::int32_t> BitDepth;              // BITPIX (negative for floating-point data)
    // The frame's header, shared with the image it was described from.
    std::shared_ptr<HeaderDictionary> Header = std::make_shared<HeaderDictionary>();
    std::string Verdict = "unknown";        // carried for the scan cache
    std::vector<std::string> Reasons;       // carried for the scan cache
    std::int32_t RejectedFor = 0;           // nothing sets or reads it
    bool Unusable = false;                  // nothing sets or reads it
    std::int64_t FileSize = 0;              // file length in bytes
    std::vector<std::string> Warnings;      // carried for the scan cache
    std::optional<double> FwhmRatio;        // carried for the scan cache
    std::optional<double> HaloSpread;       // halo spread
    std::optional<double> HaloRatio;        // carried for the scan cache
    std::optional<double> HaloGlow;         // halo glow
    std::optional<double> HaloGlowRatio;    // carried for the scan cache
    std::optional<double> RigFwhmRatio;     // carried for the scan cache
    std::optional<double> StarRatio;        // carried for the scan cache
    std::optional<double> CloudGlow;        // carried for the scan cache
    std::optional<double> Transparency;     // carried for the scan cache
    std::optional<double> TransparencyLoss; // carried for the scan cache
    std::optional<double> SkyRatio;         // carried for the scan cache
    std::optional<double> SkyNoiseRatio;    // carried for the scan cache
    // SkyBrightness is computed, below.
    std::int32_t SessionSize = 0;          // carried for the scan cache
    bool SessionUnchecked = false;         // carried for the scan cache
    bool CloudUnchecked = false;           // carried for the scan cache
    double BackgroundNoise = 0;            // median of the tile noise values, unrounded
    std::optional<double> CnnBadFraction;  // carried for the scan cache
    std::optional<double> CnnMeanBadProb;  // carried for the scan cache
    std::int32_t CnnPatches = 0;           // carried for the scan cache
    std::optional<std::string> CnnVerdict; // carried for the scan cache
    std::optional<std::string> CnnModel;   // carried for the scan cache
    std::int32_t CnnStretch = 0;           // carried for the scan cache
    std::vector<Star> Stars;               // the detected stars, in detection order
    std::optional<Grid> BackgroundMap;     // the tile background medians
    // IsLightFrame is computed, below.

    // PsfFwhm when present and above 0, else MedianFwhm.
    double StarFwhm() const noexcept;
    // StarFwhm x PixelScale, round 2, when both are above 0.
    std::optional<double> FwhmArcsec() const;
    // The larger of SkyRatio and SkyNoiseRatio (an absent one counts as 0); absent when both are.
    std::optional<double> SkyBrightness() const noexcept;
    // False when ImageType is non-empty and does not begin with "light" in any letter case; otherwise true
    // unless Object is "Snapshot" in any letter case.
    bool IsLightFrame() const noexcept;

    // A result for a frame that could not be read: the defaults, the path and the error text.
    static FrameResult Failed(std::string path, std::string error);
};

} // namespace vantorel
