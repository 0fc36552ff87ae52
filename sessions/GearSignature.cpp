/*
 * Reads telescope, camera, optics and binning from a frame header and decides whether two frames
 * may come from the same rig. The comparison is lenient: names are reduced to bare letters and
 * digits, and a value missing on either side does not count against a match. Because headers may
 * give the pixel size with or without binning, both readings are compared. GearIdentity, in
 * contrast, builds an exact key without tolerances.
 */
#include "sessions/GearSignature.h"

#include "common/CultureFormat.h"
#include "common/Numeric.h"
#include "common/QtText.h"
#include "sessions/HeaderFields.h"

#include <cmath>

namespace vantorel {

namespace {

constexpr double kFocalTolerance = 0.02; // 2 % of the other rig's focal length
constexpr double kPitchTolerance = 0.01; // 1 % of the other rig's pixel pitch
// NormalizeName drops this control character, so it cannot occur inside a name and the joined
// fields stay distinct.
constexpr QChar kIdentitySeparator = QChar(0x1F);

bool IsAsciiLetterOrDigit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

std::int32_t HeaderInt(const HeaderDictionary& header, std::string_view key, std::int32_t missing) {
    // An absent value gives the caller's default; one too large for 32 bits is clamped instead of
    // overflowing.
    const auto value = HeaderDouble(header, key);
    return value ? SaturatingInt32(*value) : missing;
}

} // namespace

GearSignature GearSignature::FromHeader(const HeaderDictionary& header) {
    GearSignature g;
    g.Telescope = HeaderField(header, "TELESCOP").value_or(QString());
    g.Camera = HeaderField(header, "INSTRUME").value_or(QString());
    // Zero stands for "not known" in the numeric fields, and the comparisons below treat it so.
    // Binning defaults to 1 instead.
    g.FocalLength = HeaderDouble(header, "FOCALLEN").value_or(0.0);
    g.PixelSize = HeaderDouble(header, "XPIXSZ").value_or(0.0);
    g.Width = HeaderInt(header, "NAXIS1", 0);
    g.Height = HeaderInt(header, "NAXIS2", 0);
    g.Binning = HeaderInt(header, "XBINNING", 1);
    return g;
}

double GearSignature::BinFactor() const {
    // Never below 1, so a header binning of 0 or less cannot cause a division by zero.
    return Binning >= 2 ? Binning : 1;
}

QList<double> GearSignature::PixelPitches() const {
    if (!(PixelSize > 0))
        return {};
    const double bin = BinFactor();
    // Offers both readings of the header value: 7.52 at bin 2 gives 3.76 and 7.52, so it can match
    // an unbinned frame with 3.76.
    if (bin > 1)
        return {PixelSize / bin, PixelSize};
    return {PixelSize};
}

QList<double> GearSignature::SensorWidths() const {
    if (!(Width > 0) || !(PixelSize > 0))
        return {};
    // Micrometres times pixels, divided by 1000, gives millimetres: 4 * 5000 / 1000 = 20. At bin 2
    // the list is 20 and 40.
    const double width = PixelSize * Width / 1000;
    const double bin = BinFactor();
    if (bin > 1)
        return {width, width * bin};
    return {width};
}

bool GearSignature::Named(const QString& name) {
    return !name.isEmpty() && !EqualsOrdinalIgnoreCase(name, u"unknown");
}

bool GearSignature::Known() const {
    // Image size and binning alone do not make the gear known.
    return FocalLength > 0 || PixelSize > 0 || Named(Telescope) || Named(Camera);
}

QString GearSignature::Describe() const {
    QStringList parts;
    if (Named(Telescope))
        parts += Telescope;
    if (FocalLength > 0)
        parts += FormatFixed(FocalLength, 0) + QStringLiteral("mm");
    if (Named(Camera))
        parts += Camera;
    return parts.isEmpty() ? QStringLiteral("unknown gear") : parts.join(u' ');
}

QString GearSignature::DescribeBinning() const {
    // Starts with a space so that it can be put straight after another text.
    return Binning < 2 ? QString() : QStringLiteral(" (bin ") + QString::number(Binning) + u')';
}

QString GearSignature::NormalizeName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        // Other characters are dropped, so "Cam-2 Pro" gives "cam2pro", and a name without ASCII
        // letters or digits becomes empty.
        if (IsAsciiLetterOrDigit(unit))
            out += QChar(unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit);
    }
    return out;
}

bool GearSignature::IsGenericDeviceName(const QString& name) {
    QString n = NormalizeName(name);
    // The suffix goes first so that digits before it are exposed: "Camera 2 ASCOM" becomes
    // "camera2", then "camera", before the list is searched.
    if (n.size() > 4 && n.endsWith(QLatin1String("ascom")))
        n.chop(5);
    while (!n.isEmpty() && n.back() >= u'0' && n.back() <= u'9')
        n.chop(1);
    if (n.isEmpty())
        return false;
    for (const char16_t* generic : GenericDeviceNames) {
        if (n == QStringView(generic))
            return true;
    }
    return false;
}

bool GearSignature::SameName(const QString& a, const QString& b) {
    const QString na = NormalizeName(a);
    const QString nb = NormalizeName(b);
    const QLatin1String unknown("unknown");
    // An empty, unknown or generic name matches every name, and one name may contain the other, as
    // "cam2pro" contains "cam2". Matching is therefore not transitive and cannot serve as a
    // grouping key.
    return na.isEmpty() || nb.isEmpty() || na == unknown || nb == unknown || IsGenericDeviceName(a) ||
           IsGenericDeviceName(b) || na == nb || na.contains(nb) || nb.contains(na);
}

bool GearSignature::Within(double value, double reference, double tolerance) {
    if (reference == 0)
        return false;
    return std::fabs(value - reference) / reference <= tolerance;
}

bool GearSignature::MatchesAny(const QList<double>& values, double reference, double tolerance) {
    // An empty list matches nothing here, unlike in CloseEnoughAny.
    for (double value : values) {
        if (Within(value, reference, tolerance))
            return true;
    }
    return false;
}

bool GearSignature::CloseEnoughAny(const QList<double>& first, const QList<double>& second, double tolerance) {
    // A side without values cannot rule out a match, so it counts as close enough.
    if (first.isEmpty() || second.isEmpty())
        return true;
    for (double a : first) {
        for (double b : second) {
            if (b != 0 && std::fabs(a - b) / b <= tolerance)
                return true;
        }
    }
    return false;
}

bool GearSignature::SameRig(const GearSignature& other) const {
    if (!SameName(Telescope, other.Telescope) || !SameName(Camera, other.Camera))
        return false;
    // Focal lengths are compared only when both are known. The difference is taken relative to the
    // other rig: 1000 against 1020 differs by 1.96 % and passes. The negated test makes NaN a
    // mismatch.
    if (FocalLength != 0 && other.FocalLength != 0 &&
        !(std::fabs(FocalLength - other.FocalLength) / other.FocalLength <= kFocalTolerance))
        return false;
    return CloseEnoughAny(PixelPitches(), other.PixelPitches(), kPitchTolerance);
}

QString GearSignature::GearIdentity() const {
    // Rigs that SameRig accepts can still have different identities, for example with focal
    // lengths of 1000 and 1001.
    return NormalizeName(Telescope) + kIdentitySeparator + NormalizeName(Camera) + kIdentitySeparator +
           FormatFixed(FocalLength, 2) + kIdentitySeparator + FormatFixed(PixelSize, 2) + kIdentitySeparator +
           QString::number(Binning);
}

} // namespace vantorel
