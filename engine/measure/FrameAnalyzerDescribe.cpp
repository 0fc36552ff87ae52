// The description half of FrameAnalyzer: header facts, pixel scale, altitude and airmass, frame type from names.
#include "engine/measure/FrameAnalyzer.h"

#include "common/DateTime.h"
#include "common/Numeric.h"
#include "engine/readers/FrameLayout.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <system_error>
#include <vector>

namespace vantorel {

namespace {

constexpr double kArcsecPerRadianPerMilli = 206.265; // 206265 arcsec per radian, pixel um over focal mm
constexpr double kMinAirmassAltitude = 3;            // degrees: lower altitudes give no computed airmass
constexpr double kOleEpochJulian = 2415018.5;        // Julian date of 1899-12-30 00:00 UTC
constexpr double kJ2000 = 2451545;                   // Julian date of 2000-01-01 12:00 TT

// A header date and time (2024-03-05, 2024-03-05T21:14:07.125, a blank instead of the T, an optional Z or
// +hh:mm zone) as days since 1899-12-30 00:00 UTC. A time without zone is taken as UTC.
std::optional<double> ParseDaysSince1899(std::string_view text) {
    // Header text that does not parse gives none, and Altitude then computes nothing from it.
    const auto parsed = DateTime::ParseHeaderDate(text);
    if (!parsed)
        return std::nullopt;
    static const std::int64_t kOleEpochTicks = DateTime::FromParts(1899, 12, 30).Ticks();
    // The subtraction is done in whole ticks and only the difference becomes a double, so the
    // large tick counts lose no precision beforehand. Noon on 1899-12-31 UTC gives 1.5, and the
    // fraction is the time of day.
    return static_cast<double>(parsed->UtcTicks() - kOleEpochTicks) / static_cast<double>(DateTime::TicksPerDay);
}

// Lowers only A to Z, byte by byte and independent of the locale. The bytes of multi-byte UTF-8
// characters pass unchanged, so FirstCodePoint can still decode a token made from the result.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

// Cuts a name into lower-case tokens at underscore, hyphen, blank and dot. Runs of separators and
// separators at either end yield no empty tokens: "Dark__300s-5" gives "dark", "300s", "5", and
// "--" gives an empty list.
std::vector<std::string> SplitName(std::string_view name) {
    std::vector<std::string> tokens;
    const std::string lower = LowerAscii(name);
    std::string current;
    for (char ch : lower) {
        if (ch == '_' || ch == '-' || ch == ' ' || ch == '.') {
            if (!current.empty())
                tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // token is collected in it.
            current.clear();
        } else {
            current.push_back(ch);
        }
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    return tokens;
}

// Matches a whole token, which must already be lower case as SplitName delivers it; "darkness"
// gives none. Both word orders of the flat dark, "darkflat" and "flatdark", map to DARKFLAT.
std::optional<std::string> CalibrationType(std::string_view token) {
    struct Entry {
        std::string_view Token;
        std::string_view Type;
    };
    static constexpr std::array<Entry, 12> kTable = {{
        {"bias", "BIAS"},
        {"biases", "BIAS"},
        {"offset", "BIAS"},
        {"offsets", "BIAS"},
        {"dark", "DARK"},
        {"darks", "DARK"},
        {"flat", "FLAT"},
        {"flats", "FLAT"},
        {"darkflat", "DARKFLAT"},
        {"darkflats", "DARKFLAT"},
        {"flatdark", "DARKFLAT"},
        {"flatdarks", "DARKFLAT"},
    }};
    for (const Entry& e : kTable) {
        if (e.Token == token)
            return std::string(e.Type);
    }
    return std::nullopt;
}

// The first code point of a UTF-8 text, or none for an empty or malformed start.
std::optional<char32_t> FirstCodePoint(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]);
    int length = 0;
    char32_t cp = 0;
    if (b0 < 0x80)
        return b0;
    // The high bits of the first byte tell the sequence length, and its remaining low bits start
    // the code point. A continuation byte (10xxxxxx) in first place matches no branch and gives
    // none.
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is rejected here, which also keeps the loop below
    // inside the text.
    if (text.size() < static_cast<std::size_t>(length))
        return std::nullopt;
    for (int i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits. The bytes D9 A3 give 0x19 shifted left by 6, plus
        // 0x23, which is 0x663; IsDecimalDigit finds that in the run starting at 0x0660.
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

// Unicode decimal digits (general category Nd) come in runs of ten; these are the zeros of every run.
bool IsDecimalDigit(char32_t cp) {
    static constexpr char32_t kZeros[] = {
        0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,  0x0CE6,
        0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
        0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
        0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
        0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
        0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
    };
    for (char32_t zero : kZeros) {
        if (cp >= zero && cp < zero + 10)
            return true;
    }
    return false;
}

// The components of a path separated by '/', with empty components (repeated or trailing slashes) dropped;
// fileName is the last component unless the path ends with a slash.
struct PathNames {
    std::string FileStem;
    std::vector<std::string> Folders; // nearest first, at most three
};

PathNames SplitPath(std::string_view path) {
    PathNames names;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound includes path.size() so that a path ending in a slash still adds a last, empty
    // component. For "a/b/" the file stem is then empty and the folders are "b" and "a". At least
    // one component is always added, so parts.back() below is valid.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        parts.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    std::string_view file = parts.back();
    parts.pop_back();
    // Only the last extension is removed; earlier dots stay and later act as separators in
    // SplitName.
    if (const std::size_t dot = file.rfind('.'); dot != std::string_view::npos)
        file = file.substr(0, dot);
    names.FileStem = std::string(file);
    // Walks from the folder nearest the file outwards. "/data//M31/flats/x.fits" gives "flats",
    // "M31", "data": the empty component is skipped without using up one of the three places.
    for (auto it = parts.rbegin(); it != parts.rend() && names.Folders.size() < 3; ++it) {
        if (it->empty()) {
            // A repeated slash inside the path is no level of its own; a leading one is the root.
            if (std::next(it) == parts.rend())
                break;
            continue;
        }
        names.Folders.emplace_back(*it);
    }
    return names;
}

} // namespace

FrameResult FrameAnalyzer::Describe(const FitsImage& image, const std::string& path) {
    FrameResult result;
    result.Path = path;
    std::error_code error;
    // The error_code overload reports a missing or unreadable file without throwing, so a frame
    // can still be described; FileSize then keeps its initial value.
    const auto size = std::filesystem::file_size(path, error);
    if (!error)
        result.FileSize = static_cast<std::int64_t>(size);
    result.Header = image.Header;
    result.Width = image.Width;
    result.Height = image.Height;
    if (auto bitpix = image.Get({"BITPIX"}))
        result.BitDepth = ParseInt32(*bitpix);
    // Path must be set before this call, because ReadHeaderInfo falls back on it for the image
    // type.
    ReadHeaderInfo(image, result);
    return result;
}

void FrameAnalyzer::ReadHeaderInfo(const FitsImage& image, FrameResult& result) {
    result.Instrument = image.Get({"INSTRUME"}).value_or("");
    result.Object = image.Get({"OBJECT"}).value_or("");
    result.Filter = image.Get({"FILTER"}).value_or("");
    result.ExpTime = image.Get({"EXPTIME", "EXPOSURE"}).value_or("");
    result.DateObs = image.Get({"DATE-OBS", "DATE-LOC"}).value_or("");
    result.PierSide = image.Get({"PIERSIDE"}).value_or("");
    result.ImageType = image.Get({"IMAGETYP", "FRAMETYP"}).value_or("");
    // A missing keyword and an empty value are treated alike: both let the file and folder names
    // decide. A type stated in the header takes precedence over the names.
    if (result.ImageType->empty())
        result.ImageType = ImageTypeFromPath(result.Path).value_or("");
    auto [altitude, airmass] = Altitude(image);
    result.Altitude = altitude;
    result.Airmass = airmass;
    result.PixelScale = PixelScale(image);
    result.AnalysisBin = FrameLayout::AnalysisBin(image);
    // The result may already hold a value from an earlier call, so it is cleared first. A missing,
    // negative or NaN pedestal leaves it absent.
    result.Pedestal.reset();
    if (auto pedestal = image.GetDouble({"BLKLEVEL", "PEDESTAL"}); pedestal && *pedestal >= 0)
        result.Pedestal = pedestal;
}

std::optional<double> FrameAnalyzer::PixelScale(const FitsImage& image) {
    const auto focal = image.GetDouble({"FOCALLEN"});
    auto pixel = image.GetDouble({"XPIXSZ"});
    if (!pixel)
        pixel = image.GetDouble({"PIXSIZE1"});
    // Written as !(x > 0) so that NaN is refused along with zero and negative values, which also
    // rules out a division by zero below.
    if (!focal || !pixel || !(*focal > 0) || !(*pixel > 0))
        return std::nullopt;
    double binning = image.GetDouble({"XBINNING"}).value_or(1.0);
    // An unusable binning factor counts as unbinned and does not discard the scale.
    if (!(binning > 0))
        binning = 1;
    const double bin = FrameLayout::AnalysisBin(image);
    // The analysis bin widens the scale because one analysis pixel spans that many image pixels.
    // With 3.76 um pixels, 530 mm, binning 1 and analysis bin 2, 3.76 * 206.265 / 530 is 1.4633,
    // and doubled it rounds to 2.9266.
    return RoundHalfEven(bin * ((*pixel * kArcsecPerRadianPerMilli * binning) / *focal), 4);
}

std::pair<std::optional<double>, std::optional<double>> FrameAnalyzer::Altitude(const FitsImage& image) {
    std::optional<double> altitude = image.GetDouble({"CENTALT", "OBJCTALT", "ALTITUDE", "ALT-OBJ"});
    std::optional<double> airmass = image.GetDouble({"AIRMASS"});
    constexpr double pi = std::numbers::pi;
    if (!altitude) {
        const auto ra = image.GetDouble({"RA"});
        const auto dec = image.GetDouble({"DEC"});
        const auto latitude = image.GetDouble({"SITELAT"});
        const auto longitude = image.GetDouble({"SITELONG"});
        const auto date = image.Get({"DATE-OBS"});
        const auto days = date ? ParseDaysSince1899(*date) : std::nullopt;
        // All five values are needed; if one is missing, the altitude stays absent, and so does an
        // airmass the header does not give.
        if (ra && dec && latitude && longitude && days) {
            // Days since 1899 become a Julian date and then days from J2000. 2000-01-01 12:00 is
            // day 36526.5, giving 2451545 and so d = 0.
            const double julian = *days + kOleEpochJulian;
            const double d = julian - kJ2000;
            // Greenwich sidereal time in degrees: the Earth turns about 360.9856 degrees per day
            // relative to the stars. Dates before 2000 can give a negative angle, which is
            // harmless because only the cosine of the hour angle is used.
            const double g = std::fmod(d * 360.98564736629 + 280.46061837, 360.0);
            // Hour angle in radians: local sidereal time less right ascension. RA is taken in
            // degrees and the longitude as positive to the east.
            const double h = ((std::fmod(g + *longitude, 360.0)) - *ra) * pi / 180;
            const double decRad = pi * *dec / 180;
            const double latRad = pi * *latitude / 180;
            // The sine of the altitude, from the spherical triangle of pole, zenith and object.
            // Near the zenith, rounding can push it just past 1, where asin would give NaN, hence
            // the limits below.
            double s = std::sin(decRad) * std::sin(latRad) + std::cos(h) * std::cos(decRad) * std::cos(latRad);
            // NaN stays NaN: the comparisons below do not move it.
            if (s < -1)
                s = -1;
            if (s > 1)
                s = 1;
            altitude = RoundHalfEven(std::asin(s) * 180 / pi, 1);
        }
    }
    // An airmass from the header is kept. Otherwise it is 1 / sin(altitude), which grows without
    // bound towards the horizon: 30 degrees gives 2, while exactly 3 degrees, or NaN, gives none.
    if (!airmass && altitude && *altitude > kMinAirmassAltitude)
        airmass = RoundHalfEven(1 / std::sin(*altitude * pi / 180), 3);
    // Comes after the airmass, so that an altitude from the header enters that formula unrounded.
    // A computed altitude already has one decimal.
    if (altitude)
        altitude = RoundHalfEven(*altitude, 1);
    return {altitude, airmass};
}

std::optional<std::string> FrameAnalyzer::ImageTypeFromPath(std::string_view path) {
    if (path.empty())
        return std::nullopt;
    const PathNames names = SplitPath(path);
    {
        const std::vector<std::string> tokens = SplitName(names.FileStem);
        // A calibration word alone may be part of an object's name, so the file name counts only
        // when a capture setting follows. "Dark_300s_001" gives DARK, while "Dark_Nebula_001" goes
        // on to the folders.
        if (tokens.size() >= 2 && IsCaptureParameter(tokens[1])) {
            if (auto type = CalibrationType(tokens[0]))
                return type;
        }
    }
    // The nearest folder wins. Its name must be the calibration word alone: "Flats" matches,
    // "flats_old" does not.
    for (const std::string& folder : names.Folders) {
        const std::vector<std::string> tokens = SplitName(folder);
        if (tokens.size() == 1) {
            if (auto type = CalibrationType(tokens[0]))
                return type;
        }
    }
    return std::nullopt;
}

bool FrameAnalyzer::IsCaptureParameter(std::string_view token) {
    static constexpr std::array<std::string_view, 6> kWords = {"exp", "exposure", "gain", "bin", "stack", "master"};
    for (std::string_view word : kWords) {
        if (token == word)
            return true;
    }
    // The words above must match the whole token, but a digit needs only to come first, so "300s"
    // and "2x2" pass. An empty or malformed token gives false.
    const auto first = FirstCodePoint(token);
    return first && IsDecimalDigit(*first);
}

} // namespace vantorel
