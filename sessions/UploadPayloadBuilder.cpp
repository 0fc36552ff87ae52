/*
 * Reads a frame's sky position from text values in its header and brings it into fixed degree
 * ranges. Position fetches the texts through Field and hands each to Angle, which tries
 * TryDecimalDegrees first and ParseSexagesimal second. Text that cannot be read travels back as an
 * empty optional, so one failing coordinate leaves the whole position empty.
 */
#include "sessions/UploadPayloadBuilder.h"

#include "sessions/HeaderFields.h"

#include <QStringList>

#include <cmath>

namespace vantorel::UploadPayloadBuilder {

namespace {

constexpr double kDegreesPerHour = 15;

// The unit scales only the sexagesimal form, since a plain decimal is already in degrees. With 15
// as the unit, "05 30 00" is 5.5 hours and gives 82.5, while "82.5" stays 82.5.
std::optional<double> Angle(const std::optional<QString>& text, double sexagesimalUnit) {
    if (!text)
        return std::nullopt;
    if (auto degrees = TryDecimalDegrees(*text))
        return degrees;
    if (auto value = ParseSexagesimal(*text))
        return *value * sexagesimalUnit;
    return std::nullopt;
}

} // namespace

std::optional<QString> Field(const HeaderDictionary& header, std::string_view keyword) {
    return HeaderField(header, keyword);
}

std::optional<double> Double(const HeaderDictionary& header, std::string_view keyword) {
    return HeaderDouble(header, keyword);
}

std::optional<double> TryDecimalDegrees(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(u' ') || trimmed.contains(u':'))
        return std::nullopt;
    const auto value = ParseInvariantDouble(trimmed);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<double> ParseSexagesimal(const QString& text) {
    const QString trimmed = text.trimmed();
    QStringList pieces;
    for (const QString& blankPiece : trimmed.split(u' ', Qt::SkipEmptyParts))
        pieces += blankPiece.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2 && pieces.size() != 3)
        return std::nullopt;
    double parts[3] = {0, 0, 0};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const auto value = ParseInvariantDouble(pieces[i]);
        if (!value)
            return std::nullopt;
        parts[i] = *value;
    }
    double value = std::fabs(parts[0]) + parts[1] / 60;
    if (pieces.size() == 3)
        value += parts[2] / 3600;
    // The sign comes from the text because a zero first part cannot carry it through fabs: "-00 30
    // 00" adds up to 0.5 and must give -0.5.
    return pieces[0].startsWith(u'-') ? -value : value;
}

std::optional<SkyPosition> Position(const HeaderDictionary& header) {
    // Each fallback applies only when the first keyword is absent or blank. An OBJCTRA that is
    // present but unreadable gives no position, even if RA would parse.
    auto raText = Field(header, "OBJCTRA");
    if (!raText)
        raText = Field(header, "RA");
    auto decText = Field(header, "OBJCTDEC");
    if (!decText)
        decText = Field(header, "DEC");
    if (!raText || !decText)
        return std::nullopt;
    const auto ra = Angle(raText, kDegreesPerHour);
    const auto dec = Angle(decText, 1);
    // The range test is negated so that a NaN declination fails it too.
    if (!ra || !dec || !(*dec >= -90 && *dec <= 90))
        return std::nullopt;
    // fmod keeps the sign of its first argument, so -10 stays -10 and needs the added turn to
    // become 350, while 370 becomes 10 directly.
    double reduced = std::fmod(*ra, 360.0);
    if (reduced < 0)
        reduced += 360;
    if (reduced >= 360) // a tiny negative angle plus 360 can round to 360 itself
        reduced -= 360;
    return SkyPosition{reduced, *dec};
}

} // namespace vantorel::UploadPayloadBuilder
