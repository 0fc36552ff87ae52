/*
 * Turns one analysed frame into the line sent to the upload service. Build first makes a line from
 * the FITS header and the row's measurements, then, when session files are given and hold a record
 * for the frame, lays that record over it. A missing result, start time or position stops the
 * build with an exception, while other absent values stay none. The small helpers pick between
 * alternative keywords, drop non-finite numbers and format angles, decimals and times. Apart from
 * constants nothing is kept between calls, and the checksum step reads the frame file from disk.
 */
#include "service/UploadPayloadBuilder.h"

#include "common/HeaderDictionary.h"
#include "common/JsonWriter.h"
#include "common/Numeric.h"
#include "common/QtText.h"
#include "engine/FrameResult.h"
#include "sessions/FrameRow.h"

#include <QCryptographicHash>
#include <QFile>

#include <cmath>
#include <cstdio>

namespace vantorel::UploadPayloadBuilder {

namespace {

// At most this much of the start of a frame file is hashed: enough to tell frames apart, cheap for any size.
constexpr qint64 kChecksumBytes = 51'200;
// Labels beyond these limits are dropped or cut.
constexpr qsizetype kMaxLabels = 50;
constexpr qsizetype kMaxLabelLength = 100;
// Weather stations report wind in km/h; the service takes m/s.
constexpr double kKilometresPerHourPerMetrePerSecond = 3.6;
// Tenths of a second in one unit (hour or degree) and in one minute.
constexpr std::int64_t kTenthsPerUnit = 36'000;
constexpr std::int64_t kTenthsPerMinute = 600;

std::optional<QString> Text(const HeaderDictionary& header, std::string_view keyword) {
    return Field(header, keyword);
}

// A header number as the line carries it: NaN and the infinities become none.
std::optional<double> Number(const HeaderDictionary& header, std::string_view keyword) {
    return ToValidDouble(Double(header, keyword));
}

// Presence alone decides: a first value that is there wins even when its text is blank. Both
// arguments are evaluated before the choice.
template <typename T>
std::optional<T> Either(std::optional<T> first, std::optional<T> second) {
    return first ? first : second;
}

// Pads but never cuts, so 7 gives "07" and 123 stays "123".
QString TwoDigits(std::int64_t value) {
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

// "ss.s" from tenths of a second.
QString Seconds(std::int32_t tenths) {
    // 173 tenths give "17.3" and 5 tenths give "00.5".
    return TwoDigits(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10);
}

// Writes the fields of the time as they are and converts nothing, so the caller must pass a UTC
// time for the "Z" to be true.
QString FormatUtc(const DateTime& time, bool withSeconds) {
    char buffer[32];
    if (withSeconds)
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", time.Year(), time.Month(), time.Day(),
                      time.Hour(), time.Minute(), time.Second());
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", time.Year(), time.Month(), time.Day(),
                      time.Hour(), time.Minute());
    return QString::fromLatin1(buffer);
}

// Keeps none as none, so an unmeasured value does not turn into a text such as "0.00".
std::optional<QString> Fixed(const std::optional<double>& value, int decimals) {
    if (!value)
        return std::nullopt;
    return FormatFixed(*value, decimals);
}

// The shortest text that reads back to the same number.
std::optional<QString> RoundTripText(const std::optional<double>& value) {
    if (!value)
        return std::nullopt;
    return QString::fromLatin1(JsonWriter::FormatNumber(*value));
}

// False for none, zero, negative numbers and NaN, as NaN compares false with everything.
// AddSessionData uses it to tell a real measurement from a placeholder zero.
bool Above0(const std::optional<double>& value) {
    return value && *value > 0;
}

} // namespace

std::optional<double> ToValidDouble(std::optional<double> value) {
    if (value && !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> Int(const HeaderDictionary& header, std::string_view keyword) {
    const auto text = Field(header, keyword);
    if (!text)
        return std::nullopt;
    return ParseInt32(ToUtf8(*text));
}

std::optional<DateTime> ParseExposureStart(const HeaderDictionary& header) {
    // The choice is made before parsing, so DATE-LOC counts just when DATE-OBS is absent, not when
    // DATE-OBS fails to parse.
    const auto text = Either(Text(header, "DATE-OBS"), Text(header, "DATE-LOC"));
    if (!text)
        return std::nullopt;
    const auto parsed = DateTime::ParseHeaderDate(ToUtf8(*text));
    if (!parsed)
        return std::nullopt;
    // BuildFromHeader prints this value with a "Z", so it must leave here already in UTC.
    return parsed->AsUtc();
}

std::optional<QString> Binning(const HeaderDictionary& header) {
    const auto x = Text(header, "XBINNING");
    const auto y = Text(header, "YBINNING");
    if (!x && !y)
        return std::nullopt;
    // Joins the header texts without parsing them: XBINNING 2 without YBINNING gives "2x1".
    return x.value_or(QStringLiteral("1")) + QLatin1Char('x') + y.value_or(QStringLiteral("1"));
}

SexagesimalParts Sexagesimal(double value) {
    // Rounding happens once, on the total count of tenths, before the split. Rounding the seconds
    // after the split could give 60.0. For 5.99999999 the total rounds to 216000, which splits
    // into 6, 0 and 0 instead of 5, 59 and 60.0.
    const auto tenths = static_cast<std::int64_t>(RoundToEven(value * static_cast<double>(kTenthsPerUnit)));
    SexagesimalParts parts;
    parts.Units = tenths / kTenthsPerUnit;
    parts.Minutes = static_cast<std::int32_t>(tenths % kTenthsPerUnit / kTenthsPerMinute);
    // The remainder covers seconds and tenths together and lies in 0 to 599 for the non-negative
    // input this function expects.
    parts.SecondTenths = static_cast<std::int32_t>(tenths % kTenthsPerMinute);
    return parts;
}

QString ReformatRa(const QString& text) {
    if (const auto degrees = TryDecimalDegrees(text)) {
        // The inner fmod keeps the sign of its input, so 360 is added and the result reduced
        // again: -15 becomes 345. The second fmod also brings a sum of exactly 360 back to 0.
        const double reduced = std::fmod(std::fmod(*degrees, 360.0) + 360.0, 360.0);
        // 15 degrees make one hour. 83.82208 degrees are 5.588139 hours or 201173 tenths, which
        // gives "05 35 17.3".
        const SexagesimalParts parts = Sexagesimal(reduced / 15.0);
        // Rounding can lift a value just under 24 hours to 24: 359.99999 degrees become 864000
        // tenths. The remainder turns that into "00 00 00.0".
        return TwoDigits(parts.Units % 24) + QLatin1Char(' ') + TwoDigits(parts.Minutes) + QLatin1Char(' ') +
               Seconds(parts.SecondTenths);
    }
    if (!text.trimmed().isEmpty() && text.contains(QLatin1Char(':'))) {
        const QStringList parts = text.split(QLatin1Char(':'));
        // Texts with another number of parts, such as "05:35", fall through and are returned
        // unchanged.
        if (parts.size() == 3) {
            QString seconds = parts[2];
            if (!seconds.contains(QLatin1Char('.')))
                seconds += QStringLiteral(".0");
            return parts[0] + QLatin1Char(' ') + parts[1] + QLatin1Char(' ') + seconds;
        }
    }
    return text;
}

QString ReformatDec(const QString& text) {
    if (const auto degrees = TryDecimalDegrees(text)) {
        // The split works on the magnitude and the sign is written separately, because whole units
        // of 0 cannot carry a minus: -0.5 must give "-00 30 00.0". In the same way -5.39 is 194040
        // tenths and gives "-05 23 24.0".
        const SexagesimalParts parts = Sexagesimal(std::fabs(*degrees));
        return QLatin1Char(*degrees < 0 ? '-' : '+') + TwoDigits(parts.Units) + QLatin1Char(' ') +
               TwoDigits(parts.Minutes) + QLatin1Char(' ') + Seconds(parts.SecondTenths);
    }
    if (!text.trimmed().isEmpty() && text.contains(QLatin1Char(':'))) {
        const QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() == 3)
            return parts[0].trimmed() + QLatin1Char(' ') + parts[1].trimmed() + QLatin1Char(' ') + parts[2].trimmed();
    }
    return text;
}

QString FormatFixed(double value, int decimals) {
    // NaN and the infinities have no digits to work on, so they leave before the digit code below.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");

    // The value's first 15 significant digits, then rounding half away from zero at the last kept decimal.
    char buffer[64];
    // The text is one digit, a point, 14 digits and an exponent. Working on these 15 digits hides
    // binary noise: 1.005 is stored slightly below its decimal value but reads 1.00500000000000
    // here, so two decimals give "1.01".
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    std::string digits;
    const char* p = buffer;
    // Collects just the digits and stops at the exponent. Skipping everything else also makes the
    // decimal separator irrelevant.
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits.push_back(*p);
    const long exponent = *p == 'e' ? std::strtol(p + 1, nullptr, 10) : 0;

    // Digit i weighs 10^(exponent - i); `keep` digits reach down to 10^-decimals.
    const long keep = value == 0 ? 0 : exponent + decimals + 1;
    std::string scaled; // the result times 10^decimals, as decimal digits
    // With no digit kept the result is 0, or 1 unit of the last decimal when the first dropped
    // digit sits right behind it and is at least 5. For two decimals 0.005 has keep 0 and gives
    // "0.01", while 0.0005 has keep -1 and gives "0.00".
    if (keep <= 0) {
        scaled = keep == 0 && value != 0 && digits[0] >= '5' ? "1" : "0";
    } else if (keep >= static_cast<long>(digits.size())) {
        // More places are wanted than there are digits, so zeros fill the rest and nothing is
        // rounded: 1e20 with two decimals has keep 23 and gets 8 zeros.
        scaled = digits + std::string(static_cast<std::size_t>(keep) - digits.size(), '0');
    } else {
        scaled = digits.substr(0, static_cast<std::size_t>(keep));
        // Only the first dropped digit matters for rounding half away from zero.
        if (digits[static_cast<std::size_t>(keep)] >= '5') {
            int i = static_cast<int>(scaled.size()) - 1;
            // Carries through trailing nines. 9.996 with two decimals keeps "999", which becomes
            // "000"; the carry runs off the front, a "1" is inserted and the result is "10.00".
            for (; i >= 0 && scaled[static_cast<std::size_t>(i)] == '9'; --i)
                scaled[static_cast<std::size_t>(i)] = '0';
            if (i < 0)
                scaled.insert(scaled.begin(), '1');
            else
                ++scaled[static_cast<std::size_t>(i)];
        }
    }
    // Ensures at least one digit before the point: 0.05 with two decimals arrives as "5" and
    // becomes "005", which is cut into "0.05".
    if (scaled.size() <= static_cast<std::size_t>(decimals))
        scaled.insert(0, static_cast<std::size_t>(decimals) + 1 - scaled.size(), '0');
    const std::size_t point = scaled.size() - static_cast<std::size_t>(decimals);
    // The sign comes from the input and not from the rounded digits, so -0.001 with two decimals
    // gives "-0.00".
    std::string out = std::signbit(value) ? "-" : "";
    out += scaled.substr(0, point);
    if (decimals > 0)
        out += "." + scaled.substr(point);
    return QString::fromLatin1(out);
}

QStringList ParseLabels(const std::optional<QString>& text) {
    QStringList labels;
    if (!text || text->trimmed().isEmpty())
        return labels;
    // "Ha, ha ,,OIII" gives "Ha" and "OIII": the blank piece is skipped and the second spelling
    // counts as a duplicate.
    for (const QString& piece : text->split(QLatin1Char(','))) {
        QString label = piece.trimmed();
        if (label.isEmpty())
            continue;
        // Cutting comes before the duplicate check, so two long labels that differ only after the
        // limit count as the same label.
        if (label.size() > kMaxLabelLength)
            label.truncate(kMaxLabelLength);
        bool taken = false;
        for (const QString& earlier : labels)
            taken = taken || EqualsOrdinalIgnoreCase(earlier, label);
        if (taken)
            continue;
        labels.append(label);
        // Tested after appending, so skipped and repeated pieces do not use up the limit.
        if (labels.size() == kMaxLabels)
            break;
    }
    return labels;
}

std::optional<QString> ComputeChecksumPrefix(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The buffer starts with undefined content, so just the first `total` bytes of it may be
    // hashed.
    QByteArray bytes(kChecksumBytes, Qt::Uninitialized);
    qint64 total = 0;
    // One read may deliver fewer bytes than asked for, so reading goes on until the buffer is full
    // or the file ends. An error midway gives none, because a hash of a partial read would not
    // match the next one for the same file.
    while (total < kChecksumBytes) {
        const qint64 read = file.read(bytes.data() + total, kChecksumBytes - total);
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        total += read;
    }
    if (total == 0)
        return std::nullopt;
    // Removes the unread tail of a short file; without this the undefined bytes would enter the
    // hash.
    bytes.truncate(total);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<QString> CalculateFileChecksum(const std::optional<QString>& path) {
    if (!path || path->isEmpty() || !QFile::exists(*path))
        return std::nullopt;
    return ComputeChecksumPrefix(*path);
}

NinaUploadRequest BuildFromHeader(const RowFacts& row, const std::optional<QStringList>& labels) {
    // This check and the two below throw before anything is filled in or read from the frame file,
    // so a refused frame yields no partial line.
    if (!row.Result)
        throw InvalidOperationException("Frame was not analysed - nothing to upload.");
    const FrameResult& result = *row.Result;
    const HeaderDictionary& header = *result.Header;

    const auto start = ParseExposureStart(header);
    if (!start)
        throw InvalidOperationException("FITS file has no usable DATE-OBS, so it cannot be uploaded.");
    const auto raText = Either(Text(header, "OBJCTRA"), Text(header, "RA"));
    const auto decText = Either(Text(header, "OBJCTDEC"), Text(header, "DEC"));
    // Both coordinates are required, and a text of blanks counts as missing. Whether the text can
    // be read as an angle is not tested, as ReformatRa and ReformatDec pass on what they do not
    // recognise.
    if (!raText || !decText || raText->trimmed().isEmpty() || decText->trimmed().isEmpty())
        throw InvalidOperationException("FITS file has no RA/DEC, so it cannot be uploaded.");

    NinaUploadRequest line;
    ImageMetaDataRecord& image = line.ImageMetaDataRecord;
    image.FilePath = ToQString(result.Path);
    image.FilterName = Text(header, "FILTER");
    image.ExposureStart = FormatUtc(*start, false);
    image.ExposureStartUTC = FormatUtc(*start, true);
    // The finite check follows the choice, so a non-finite EXPTIME ends as none and does not fall
    // back to EXPOSURE.
    image.Duration = ToValidDouble(Either(Double(header, "EXPTIME"), Double(header, "EXPOSURE")));
    image.Binning = Binning(header);
    image.CameraTemp = Number(header, "CCD-TEMP");
    image.CameraTargetTemp = Number(header, "SET-TEMP");
    image.Gain = Int(header, "GAIN");
    image.Offset = Int(header, "OFFSET");
    image.PierSide = Text(header, "PIERSIDE");
    // Without a measurement the count is left unset, so it is not mistaken for a frame with no
    // stars found.
    if (result.Measured)
        image.DetectedStars = result.NStars;
    // These four are the row's effective values, not header values; AddSessionData may replace
    // them later.
    image.HFR = row.EffectiveHfr;
    image.HFRStDev = row.EffectiveHfrStDev;
    image.FWHM = Fixed(row.EffectiveFwhm, 2);
    image.Eccentricity = Fixed(row.EffectiveEccentricity, 3);
    image.Airmass = Number(header, "AIRMASS");
    image.FocuserPosition = Either(Int(header, "FOCPOS"), Int(header, "FOCUSPOS"));
    image.FocuserTemp = ToValidDouble(Either(Double(header, "FOCTEMP"), Double(header, "FOCUSTEMP")));
    image.Rotation = RoundTripText(ToValidDouble(Either(Double(header, "ROTATANG"), Double(header, "ROTATOR"))));
    // The mount position is the raw header text of RA and DEC. The reformatted coordinates further
    // down prefer OBJCTRA and OBJCTDEC, so the two pairs may differ.
    image.MountRA = Text(header, "RA");
    image.MountDec = Text(header, "DEC");
    image.NAXIS1 = result.Width;
    image.NAXIS2 = result.Height;
    image.XPIXSZ = Number(header, "XPIXSZ");
    image.YPIXSZ = Number(header, "YPIXSZ");

    AcquisitionMetaDataRecord& acquisition = line.AcquisitionMetaDataRecord;
    // The row's target name takes precedence over the header's OBJECT.
    acquisition.TargetName = row.TargetName.isEmpty() ? Text(header, "OBJECT") : row.TargetName;
    acquisition.RACoordinates = ReformatRa(*raText);
    acquisition.DECCoordinates = ReformatDec(*decText);
    acquisition.TelescopeName = Text(header, "TELESCOP");
    acquisition.FocalLength = Number(header, "FOCALLEN");
    acquisition.FocalRatio = Number(header, "FOCRATIO");
    acquisition.CameraName = Text(header, "INSTRUME");
    acquisition.PixelSize = Number(header, "XPIXSZ");
    acquisition.BitDepth = result.BitDepth;
    acquisition.ObserverLatitude = Number(header, "SITELAT");
    acquisition.ObserverLongitude = Number(header, "SITELONG");
    acquisition.ObserverElevation = Number(header, "SITEELEV");
    acquisition.ImageWidth = result.Width;
    acquisition.ImageHeight = result.Height;

    WeatherRecord& weather = line.WeatherRecord;
    weather.CloudCover = Number(header, "CLOUDCVR");
    weather.DewPoint = Number(header, "DEWPOINT");
    weather.Humidity = Number(header, "HUMIDITY");
    weather.Pressure = Number(header, "PRESSURE");
    weather.SkyBrightness = Number(header, "SKYBRGHT");
    weather.SkyQuality = Number(header, "MPSAS");
    weather.SkyTemperature = Number(header, "SKYTEMP");
    weather.StarFWHM = Number(header, "STARFWHM");
    weather.Temperature = Number(header, "AMBTEMP");
    weather.WindDirection = Number(header, "WINDDIR");
    // A gust of 36 km/h is sent as 10 m/s. Division leaves NaN and the infinities non-finite, so
    // checking the quotient is enough.
    if (const auto gust = Double(header, "WINDGUST"))
        weather.WindGust = ToValidDouble(*gust / kKilometresPerHourPerMetrePerSecond);
    if (const auto speed = Double(header, "WINDSPD"))
        weather.WindSpeed = ToValidDouble(*speed / kKilometresPerHourPerMetrePerSecond);

    // Reads the start of the file on the calling thread. A file that is gone or unreadable leaves
    // the checksum none and does not stop the upload line.
    line.Checksum = CalculateFileChecksum(image.FilePath);
    if (labels && !labels->isEmpty())
        line.Labels = *labels;
    return line;
}

void AddSessionData(NinaUploadRequest& line, const NinaSessionFiles::Image& nina,
                    const NinaSessionFiles::Weather* ninaWeather) {
    ImageMetaDataRecord& image = line.ImageMetaDataRecord;
    // The ADU and guiding values are copied without a test, none included, because BuildFromHeader
    // does not fill these fields and nothing can be lost.
    image.ADUStDev = nina.ADUStDev;
    image.ADUMean = nina.ADUMean;
    image.ADUMedian = nina.ADUMedian;
    image.ADUMin = nina.ADUMin;
    image.ADUMax = nina.ADUMax;
    image.GuidingRMS = nina.GuidingRMS;
    image.GuidingRMSArcSec = nina.GuidingRMSArcSec;
    image.GuidingRMSRA = nina.GuidingRMSRA;
    image.GuidingRMSRAArcSec = nina.GuidingRMSRAArcSec;
    image.GuidingRMSDEC = nina.GuidingRMSDEC;
    image.GuidingRMSDECArcSec = nina.GuidingRMSDECArcSec;
    // The three values are replaced together, so the radius, its deviation and the star count stay
    // from one measurement. If the record has no positive HFR, all three keep the line's own
    // values.
    if (Above0(nina.HFR)) {
        image.HFR = nina.HFR;
        image.HFRStDev = nina.HFRStDev;
        image.DetectedStars = nina.DetectedStars;
    }
    if (Above0(nina.FWHM))
        image.FWHM = FormatFixed(*nina.FWHM, 2);
    if (Above0(nina.Eccentricity))
        image.Eccentricity = FormatFixed(*nina.Eccentricity, 3);
    // Here the order is reversed: a focuser position from the header stays and the record just
    // fills a gap.
    if (!image.FocuserPosition)
        image.FocuserPosition = nina.FocuserPosition;
    // Zero is treated as no reading. Above0 would be wrong here, since temperatures below zero are
    // real.
    if (nina.FocuserTemp && *nina.FocuserTemp != 0)
        image.FocuserTemp = nina.FocuserTemp;
    if (nina.RotatorPosition)
        image.RotatorPosition = nina.RotatorPosition;
    if (nina.PierSide)
        image.PierSide = nina.PierSide;
    if (Above0(nina.Airmass))
        image.Airmass = nina.Airmass;

    if (!ninaWeather)
        return;
    WeatherRecord& weather = line.WeatherRecord;
    // A value in the record wins and an absent one leaves the header's value. StarFWHM is not
    // overlaid, so it stays as the header gave it.
    const auto overlay = [](std::optional<double>& field, const std::optional<double>& value) {
        if (value)
            field = value;
    };
    overlay(weather.CloudCover, ninaWeather->CloudCover);
    overlay(weather.DewPoint, ninaWeather->DewPoint);
    overlay(weather.Humidity, ninaWeather->Humidity);
    overlay(weather.Pressure, ninaWeather->Pressure);
    overlay(weather.SkyBrightness, ninaWeather->SkyBrightness);
    overlay(weather.SkyQuality, ninaWeather->SkyQuality);
    overlay(weather.SkyTemperature, ninaWeather->SkyTemperature);
    overlay(weather.Temperature, ninaWeather->Temperature);
    overlay(weather.WindDirection, ninaWeather->WindDirection);
    // Both wind values are taken over without the km/h conversion that BuildFromHeader applies to
    // header values.
    overlay(weather.WindGust, ninaWeather->WindGust);
    overlay(weather.WindSpeed, ninaWeather->WindSpeed);
}

NinaUploadRequest Build(const RowFacts& row, const std::optional<QStringList>& labels, const NinaSessionFiles* files) {
    // Must run first: it throws for a row without a result, and the code below dereferences
    // row.Result.
    NinaUploadRequest line = BuildFromHeader(row, labels);
    if (files) {
        // The lookup gets the raw DATE-OBS text, not the parsed time, and an empty text when the
        // start came from DATE-LOC.
        const auto dateObs = Text(*row.Result->Header, "DATE-OBS");
        if (const auto image = files->Find(ToQString(row.Result->Path), dateObs.value_or(QString()))) {
            // The local variable keeps the weather record alive during the call; a null pointer
            // makes AddSessionData stop after the image values.
            const auto weather = files->FindWeather(*image);
            AddSessionData(line, *image, weather.get());
        }
    }
    return line;
}

RowFacts FactsOf(const FrameRow& row) {
    RowFacts facts;
    // Borrowed, not copied: the facts must not be used after the result that the row refers to is
    // gone.
    facts.Result = &row.Result();
    facts.TargetName = row.TargetName();
    facts.EffectiveHfr = row.EffectiveHfr();
    facts.EffectiveHfrStDev = row.EffectiveHfrStDev();
    facts.EffectiveFwhm = row.EffectiveFwhm();
    facts.EffectiveEccentricity = row.EffectiveEccentricity();
    return facts;
}

NinaUploadRequest Build(const FrameRow& row, const std::optional<QStringList>& labels, const NinaSessionFiles* files) {
    return Build(FactsOf(row), labels, files);
}

} // namespace vantorel::UploadPayloadBuilder
