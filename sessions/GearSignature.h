#pragma once

// The rig identity of a frame, read from its header: telescope and camera names, focal length, pixel size, image
// size and binning; when two frames were taken with the same rig; and the identity text under which the user's
// equipment choice for a rig is remembered.

#include "common/HeaderDictionary.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>

namespace vantorel {

// Placeholder device names that capture programs and drivers give when the user named nothing, normalised
// (NormalizeName) and compared exactly.
inline constexpr std::array<const char16_t*, 15> GenericDeviceNames = {
    u"camera",     u"asicamera",     u"maincamera", u"imagingcamera", u"ccdcamera",
    u"cmoscamera", u"qhycamera",     u"atikcamera", u"simulator",     u"camerasimulator",
    u"telescope",  u"maintelescope", u"scope",      u"mainscope",     u"unknown",
};

struct GearSignature {
    QString Telescope;       // TELESCOP trimmed; empty when missing or blank
    QString Camera;          // INSTRUME trimmed; empty when missing or blank
    double FocalLength = 0;  // FOCALLEN, mm; 0 when missing or not a number
    double PixelSize = 0;    // XPIXSZ, micrometres; 0 when missing or not a number
    std::int32_t Width = 0;  // NAXIS1, pixels
    std::int32_t Height = 0; // NAXIS2, pixels
    // XBINNING; 1 when missing or not a number. A default-constructed signature, with binning 0, is the empty
    // signature of a session without any frame signature.
    std::int32_t Binning = 0;

    static GearSignature FromHeader(const HeaderDictionary& header);

    // Binning when it is 2 or more, else 1.
    double BinFactor() const;
    // The pitches the pixels may have had: none without a pixel size; PixelSize / BinFactor and PixelSize when
    // binned; else PixelSize.
    QList<double> PixelPitches() const;
    // Candidate sensor widths in mm: none unless Width and PixelSize are above 0; PixelSize * Width / 1000, and
    // that times the bin factor when binned.
    QList<double> SensorWidths() const;

    // Not empty and not "unknown" in any letter case.
    static bool Named(const QString& name);
    // Some focal length or pixel size, or a named telescope or camera.
    bool Known() const;
    // "Telescope 550mm Camera" from the parts that are known; "unknown gear" when none is.
    QString Describe() const;
    // "" below bin 2, else " (bin N)".
    QString DescribeBinning() const;

    // Only the ASCII letters and digits, lower-cased: "ZWO ASI 2600 MM Pro" gives "zwoasi2600mmpro".
    static QString NormalizeName(const QString& name);
    // A placeholder name such as "Camera 1" or "Telescope ASCOM" (but not "ASCOM Telescope").
    static bool IsGenericDeviceName(const QString& name);
    // Names that do not contradict each other: either empty, unknown or generic, equal, or one containing the
    // other after normalising.
    static bool SameName(const QString& a, const QString& b);

    // |value - reference| / reference <= tolerance; false for a zero reference.
    static bool Within(double value, double reference, double tolerance);
    static bool MatchesAny(const QList<double>& values, double reference, double tolerance);
    // True when either list is empty, or some pair (a, b) has b != 0 and |a - b| / b <= tolerance.
    static bool CloseEnoughAny(const QList<double>& first, const QList<double>& second, double tolerance);

    // Names agree, focal lengths within 2 % of the other's (when both are known) and pixel pitches within 1 % in
    // some pairing of binned and unbinned pitch.
    bool SameRig(const GearSignature& other) const;

    // The normalised telescope and camera names, the focal length and pixel size with two decimals in the current
    // culture's number format, and the binning, separated by U+001F. The settings keep the user's equipment
    // choices under this text, so its form must never change.
    QString GearIdentity() const;

    friend bool operator==(const GearSignature&, const GearSignature&) = default;
};

} // namespace vantorel
