#pragma once

#include "common/DateTime.h"
#include "service/NinaUploadRequest.h"
#include "sessions/NinaSessionFiles.h"
#include "sessions/UploadPayloadBuilder.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace vantorel {

class HeaderDictionary;
class FrameRow;
struct FrameResult;

// A frame that cannot be described for the service; the message is meant for the user.
class InvalidOperationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The upload line of one frame: header facts, measurements, the row's target, NINA's records for the frame, a
// checksum of the start of the file and the user's labels. Stateless; any thread may call it. The header look-ups
// (Field, Double, TryDecimalDegrees, ParseSexagesimal, Position) live with session grouping, which shares them.
namespace UploadPayloadBuilder {

// What a line takes from a frame row: its result, target name and effective star values.
struct RowFacts {
    const FrameResult* Result = nullptr; // none: the frame was not analysed
    QString TargetName;                  // empty when there is none
    std::optional<double> EffectiveHfr;
    std::optional<double> EffectiveHfrStDev;
    std::optional<double> EffectiveFwhm;
    std::optional<double> EffectiveEccentricity;
};

// The line of one frame row. Throws InvalidOperationException with a user-facing message for a frame without a
// result, without a usable exposure start or without a right ascension and declination.
NinaUploadRequest Build(const FrameRow& row, const std::optional<QStringList>& labels, const NinaSessionFiles* files);
NinaUploadRequest Build(const RowFacts& row, const std::optional<QStringList>& labels, const NinaSessionFiles* files);

RowFacts FactsOf(const FrameRow& row);

// The line from the header and measurements alone.
NinaUploadRequest BuildFromHeader(const RowFacts& row, const std::optional<QStringList>& labels);

// Lays NINA's image record (and its weather record, if any) over a line built from the header.
void AddSessionData(NinaUploadRequest& line, const NinaSessionFiles::Image& image,
                    const NinaSessionFiles::Weather* weather);

// The labels of a labels setting: comma-separated, trimmed, empty pieces skipped, each cut to 100 characters,
// the first spelling of labels equal ignoring case kept, at most 50.
QStringList ParseLabels(const std::optional<QString>& text);

// SHA-256 of the first 51,200 bytes of the file (fewer when it is shorter) as 64 lower-case hex digits; none for
// an absent path, a missing, empty or unreadable file.
std::optional<QString> CalculateFileChecksum(const std::optional<QString>& path);
std::optional<QString> ComputeChecksumPrefix(const QString& path);

// A right ascension text as "hh mm ss.s": decimal degrees are converted, "hh:mm:ss" gets blanks (and ".0" when
// the seconds have no fraction); anything else is sent as it is.
QString ReformatRa(const QString& text);
// A declination text as "+dd mm ss.s": decimal degrees are converted, "dd:mm:ss" gets its parts trimmed and
// joined by blanks; anything else is sent as it is.
QString ReformatDec(const QString& text);

// A non-negative value split into whole units, minutes and tenths of seconds, rounded to a tenth of a second
// (halves to even), so the seconds never read 60.0.
struct SexagesimalParts {
    std::int64_t Units = 0;
    std::int32_t Minutes = 0;
    std::int32_t SecondTenths = 0;
};
SexagesimalParts Sexagesimal(double value);

// None for NaN and the infinities.
std::optional<double> ToValidDouble(std::optional<double> value);

// DATE-OBS, else DATE-LOC, as a UTC time; a text without zone is taken as UTC. None when absent or unreadable.
std::optional<DateTime> ParseExposureStart(const HeaderDictionary& header);

// "XBINNINGxYBINNING" when either keyword is present (the other taken as 1), else none.
std::optional<QString> Binning(const HeaderDictionary& header);

// The keyword's value as a 32-bit integer (white space and a leading sign allowed); none otherwise, so "120.0"
// gives none.
std::optional<std::int32_t> Int(const HeaderDictionary& header, std::string_view keyword);

// The value with exactly `decimals` decimals, invariant, halves rounding away from zero on the value's first 15
// significant digits ("0.00", "0.000").
QString FormatFixed(double value, int decimals);

} // namespace UploadPayloadBuilder

} // namespace vantorel
