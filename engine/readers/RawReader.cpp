/*
 * Turns a camera RAW file into a FitsImage with a FITS-style header. Load drives the work: it
 * opens a LibRaw handle, unpacks the samples when pixels are wanted, verifies the structure
 * offsets, refuses sensors that are not three-colour 2x2 Bayer, and then derives the area, the
 * colour pattern, the header and the pixel arrays in that order. Fields may be read only after
 * RawLayout::Verify has passed, and everything must be copied out before the handle closes at the
 * end of Load. PeekPixelCount takes the same path without unpacking, so both agree on size and on
 * which files are refused.
 */
#include "engine/readers/RawReader.h"
#include "common/ProductName.h"
#include "engine/readers/ReaderLimits.h"

#include "common/Errors.h"
#include "common/Numeric.h"
#include "engine/readers/FrameLayout.h"
#include "engine/readers/LibRawNative.h"

#include <sys/stat.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <regex>

namespace vantorel {

namespace {

// The smallest image area worth measuring, in raw pixels per side.
constexpr std::int32_t kMinAreaSide = 16;

// The filter word LibRaw gives Fujifilm's 6x6 X-Trans pattern.
constexpr std::uint32_t kXTransFilters = 9;

// Closes a LibRaw handle on every path out of a load.
class HandleGuard {
public:
    // Load builds the guard only after Init has returned a non-null handle, so the destructor
    // closes it without a check. Copying is deleted because two guards would close the same handle
    // twice.
    explicit HandleGuard(void* handle) : m_handle(handle) {}
    ~HandleGuard() { LibRawNative::Api().Close(m_handle); }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;

private:
    void* m_handle;
};

// Independent of the locale: bytes outside a-z, including those of multi-byte UTF-8 characters,
// pass through unchanged.
char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    // The lambda picks the char overload; the bare name UpperAscii is overloaded and
    // std::transform could not deduce which one is meant.
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return UpperAscii(c); });
    return out;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// The extension with its dot, as the last dot after the last folder separator gives it ("" when none).
std::string_view Extension(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot inside a folder name is no extension: in "/data.v2/frame" the dot at 5 lies before the
    // last slash at 8, so the result is empty.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    // The result is a view into the caller's path and lives no longer than that text.
    return path.substr(dot);
}

std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string FileNameWithoutExtension(const std::string& path) {
    const std::string name = FileName(path);
    const auto dot = name.find_last_of('.');
    // Only the last extension goes: "M31.light.cr2" becomes "M31.light".
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::int64_t FloorMod(std::int64_t value, std::int64_t modulus) {
    // The % operator takes the sign of the dividend, so -3 % 8 is -3; adding the modulus gives 5.
    // The modulus must be positive.
    const std::int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// Frame type and target from names like "M31_light_001" or "NGC 7000 light 5": a target, a separator, the type,
// then a separator or the end.
const std::regex& FileNamePattern() {
    // The target group is lazy, so the earliest separator followed by a type wins. It also needs
    // at least one character, so "light_001" alone does not match. For "M31_darkflat_2" the
    // alternative "dark" is tried first but fails on the following "f", and the search goes on to
    // "darkflat".
    static const std::regex pattern("^(.+?)[_ -](light|dark|flat|bias|darkflat)(?:[_ -]|$)",
                                    std::regex::ECMAScript | std::regex::icase);
    return pattern;
}

// "yyyy-MM-ddTHH:mm:ss" of a time in seconds since 1970 in the computer's local time zone; none outside the
// years 1 to 9999.
std::optional<std::string> LocalTimeText(std::int64_t seconds) {
    // Keep well inside what time_t and struct tm can hold before converting.
    constexpr std::int64_t kLimit = 253402300799; // 9999-12-31 23:59:59 UTC
    constexpr std::int64_t kFirst = -62135596800; // 0001-01-01 00:00:00 UTC
    // One day of slack on both sides, because the local time zone can move a time near either
    // limit across the year boundary. The exact decision is made on the local year below.
    if (seconds < kFirst - 86400 || seconds > kLimit + 86400)
        return std::nullopt;
    const std::time_t time = static_cast<std::time_t>(seconds);
    // localtime_r fills this local struct, whereas localtime would share one static buffer between
    // threads.
    std::tm local{};
    if (!localtime_r(&time, &local))
        return std::nullopt;
    // tm_year counts from 1900. It is widened before the addition so that the sum cannot overflow
    // an int.
    const long year = static_cast<long>(local.tm_year) + 1900;
    if (year < 1 || year > 9999)
        return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04ld-%02d-%02dT%02d:%02d:%02d", year, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return std::string(text);
}

// Whole seconds since 1970, the unit LocalTimeText takes; none when stat fails, for example
// because the file is gone.
std::optional<std::int64_t> LastWriteSeconds(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

// "0.###" of a value first cut to `significant` digits, halves of the third decimal rounding away from zero.
std::string FixedThreeDecimals(double value, int significant) {
    // Infinities and NaN are handled first, since their printed form has no digits for the steps
    // below to work on.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    const bool negative = std::signbit(value);
    if (value == 0)
        return negative ? "-0" : "0";

    char buffer[64];
    // One digit stands before the point, so a precision of significant - 1 prints exactly
    // `significant` digits. The sign is left out here and put back at the end.
    std::snprintf(buffer, sizeof buffer, "%.*e", significant - 1, std::fabs(value));
    std::string digits;
    const char* p = buffer;
    // Collecting only digits drops the decimal separator, whichever character the locale prints.
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits.push_back(*p);
    const long exponent = *p == 'e' ? std::strtol(p + 1, nullptr, 10) : 0;

    // Digit i stands for 10^(exponent - i); the digits down to 10^-3 are kept.
    const long keep = exponent + 4;
    // For 1.2345f the digits are 1234500 and the exponent is 0, so keep is 4: "1234" stays, the
    // next digit 5 rounds it up to "1235", and the text becomes "1.235".
    const long count = static_cast<long>(digits.size());
    std::string kept;
    bool roundUp = false;
    if (keep <= 0) {
        // With keep at 0 the first digit stands for 10^-4 and can still round up to 0.001: 0.0005
        // gives "0.001". With keep below 0 the value is under 0.0001 and cannot reach a third
        // decimal.
        roundUp = keep == 0 && digits[0] >= '5';
    } else if (keep < count) {
        kept = digits.substr(0, static_cast<std::size_t>(keep));
        roundUp = digits[static_cast<std::size_t>(keep)] >= '5';
    } else {
        // The number has fewer digits than the places down to 10^-3, so zeros fill the rest and
        // nothing is left to round.
        kept = digits + std::string(static_cast<std::size_t>(keep - count), '0');
    }
    if (kept.empty())
        kept = "0";
    if (roundUp) {
        // The carry runs leftwards over nines. 9.9996f keeps "9999" with a next digit of 6; all
        // four turn to 0 and a 1 goes in front, giving "10000", which prints as "10".
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9')
            kept[--i] = '0';
        if (i == 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[i - 1];
    }
    // At least four digits are needed for one whole digit and three decimals: "1" becomes "0001"
    // and then "0.001".
    if (kept.size() < 4)
        kept.insert(0, 4 - kept.size(), '0');

    std::string whole = kept.substr(0, kept.size() - 3);
    const auto firstNonZero = whole.find_first_not_of('0');
    whole = firstNonZero == std::string::npos ? "0" : whole.substr(firstNonZero);
    std::string fraction = kept.substr(kept.size() - 3);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();

    // The sign survives rounding to zero, so -0.0001 gives "-0", just as negative zero does above.
    std::string text = negative ? "-" : "";
    text += whole;
    if (!fraction.empty())
        text += "." + fraction;
    return text;
}

// Both comparisons are false for NaN, so an undefined reading counts as out of range, as does
// LibRaw's -1000.
bool InTemperatureRange(float value) {
    return value > -100.0f && value < 100.0f;
}

} // namespace

bool RawReader::IsRaw(std::string_view path) {
    static const std::array<std::string_view, 6> extensions{".cr2", ".cr3", ".nef", ".nrw", ".pef", ".dng"};
    const std::string extension = LowerAscii(Extension(path));
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

std::string RawReader::NumberText(float value) {
    // Widening a float to double exposes digits beyond its precision. Cutting to seven digits
    // first keeps that tail from deciding a tie at the third decimal.
    return FixedThreeDecimals(static_cast<double>(value), 7);
}

std::string RawReader::NumberText(double value) {
    return FixedThreeDecimals(value, 15);
}

std::optional<double> RawReader::SensorWidthMm(std::string_view make, std::string_view model) {
    const std::string upperMake = UpperAscii(make);
    const std::string upperModel = UpperAscii(model);
    auto contains = [&](std::string_view part) { return upperModel.find(part) != std::string::npos; };
    auto startsWith = [&](std::string_view part) { return upperModel.rfind(part, 0) == 0; };

    if (upperMake == "CANON") {
        // The word boundary keeps R5 from matching "EOS R50" and the bare R from matching "EOS
        // R7"; both go on to the smaller sensors below. "EOS R5 MARK II" still matches.
        static const std::regex fullFrame(R"(EOS (R|RP|R5|R6|R8|5D|6D|1D X|1DX)\b)");
        if (std::regex_search(upperModel, fullFrame))
            return 36.0;
        // Must come before the "EOS R" prefix test, which would give these bodies 36 mm. The
        // search is for a part of the name, so "EOS R10" also covers "EOS R100".
        if (contains("EOS R7") || contains("EOS R10") || contains("EOS R50") || contains("EOS M"))
            return 22.3;
        if (startsWith("EOS R"))
            return 36.0;
        if (contains("1D"))
            return 27.9;
        return 22.3;
    }
    if (upperMake == "NIKON") {
        // Anchored at both ends so that short names do not match longer ones: D6 must not match
        // D60, nor D3 match D300. A space after Z is optional.
        static const std::regex fullFrame("^(D3|D3S|D3X|D4|D4S|D5|D6|D600|D610|D700|D750|D780|D800|D800E|D810|"
                                          "D810A|D850|DF|Z ?5|Z ?6|Z ?6_?2|Z ?7|Z ?7_?2|Z ?8|Z ?9)$");
        return std::regex_search(upperModel, fullFrame) ? 35.9 : 23.5;
    }
    if (upperMake == "PENTAX" || upperMake == "RICOH")
        return startsWith("K-1") ? 35.9 : 23.5;
    // Without a width, Describe leaves out the pixel size keys instead of writing a guess.
    return std::nullopt;
}

std::optional<RawReader::Area> RawReader::UsableArea(const void* handle, const RawOffsets& o) {
    // The 16-bit fields are widened to 32 bits, so sums such as left + width, at most 131070,
    // cannot wrap in the bounds tests.
    const std::int32_t rawWidth = RawLayout::Read<std::uint16_t>(handle, o.RawWidth);
    const std::int32_t rawHeight = RawLayout::Read<std::uint16_t>(handle, o.RawHeight);
    Area area{RawLayout::Read<std::uint16_t>(handle, o.LeftMargin), RawLayout::Read<std::uint16_t>(handle, o.TopMargin),
              RawLayout::Read<std::uint16_t>(handle, o.Width), RawLayout::Read<std::uint16_t>(handle, o.Height)};

    const std::int32_t cropLeft = RawLayout::Read<std::uint16_t>(handle, o.CropLeft);
    const std::int32_t cropTop = RawLayout::Read<std::uint16_t>(handle, o.CropTop);
    const std::int32_t cropWidth = RawLayout::Read<std::uint16_t>(handle, o.CropWidth);
    const std::int32_t cropHeight = RawLayout::Read<std::uint16_t>(handle, o.CropHeight);
    // An empty crop, or one reaching beyond the raw array, is ignored and the visible area stays
    // in use.
    if (cropWidth > 0 && cropHeight > 0 && cropLeft + cropWidth <= rawWidth && cropTop + cropHeight <= rawHeight)
        area = Area{cropLeft, cropTop, cropWidth, cropHeight};

    // Clearing the lowest bit rounds down to even, 4001 to 4000, so that Extract can bin whole 2x2
    // cells.
    area.Width &= ~1;
    area.Height &= ~1;
    // This is the first bounds check of the visible area, and Extract relies on it because it
    // checks no index itself.
    if (area.Width < kMinAreaSide || area.Height < kMinAreaSide || area.Left + area.Width > rawWidth ||
        area.Top + area.Height > rawHeight)
        return std::nullopt;
    return area;
}

std::string RawReader::BayerPattern(const void* handle, const RawOffsets& o, const Area& area) {
    const std::uint32_t filters = RawLayout::Read<std::uint32_t>(handle, o.Filters);
    const std::int64_t topMargin = RawLayout::Read<std::uint16_t>(handle, o.TopMargin);
    const std::int64_t leftMargin = RawLayout::Read<std::uint16_t>(handle, o.LeftMargin);
    const std::string letters = RawLayout::Text(handle, o.Cdesc, RawLayout::kCdescLength);

    // LibRaw's colour lookup, counted from the visible area's corner. An inset crop may start above or left of
    // that corner, so the offsets can be negative: a floor modulo keeps the lookup on the pattern.
    auto letterAt = [&](std::int64_t row, std::int64_t column) {
        // The filter word holds 16 two-bit colour indices for 8 rows of 2 columns. Row 3, column 1
        // from the corner gives i = 3 * 2 + 1 = 7, a shift of 14 bits; the largest shift is 30.
        const std::int64_t i = FloorMod(row - topMargin, 8) * 2 + FloorMod(column - leftMargin, 2);
        const std::uint32_t index = (filters >> (2 * i)) & 3u;
        // An index past the end of the letters reads as green, as for index 3 with the three
        // letters "RGB".
        return index < letters.size() ? letters[index] : 'G';
    };
    // The bottom row comes first, matching the flip in Extract. An area of height 4 at the visible
    // corner of an RGGB sensor starts with its row 3 (GB) and then row 2 (RG), so the pattern is
    // GBRG.
    const std::int64_t bottom = std::int64_t{area.Top} + area.Height - 1;
    return {letterAt(bottom, area.Left), letterAt(bottom, area.Left + 1), letterAt(bottom - 1, area.Left),
            letterAt(bottom - 1, area.Left + 1)};
}

void RawReader::Extract(const std::uint16_t* raw, std::size_t pitch, const Area& area, FloatArray& mosaic,
                        FloatArray& plane) {
    const std::size_t width = static_cast<std::size_t>(area.Width);
    const std::size_t height = static_cast<std::size_t>(area.Height);
    const std::size_t halfWidth = width / 2;
    const std::size_t halfHeight = height / 2;
    // Both arrays get their full size before the parallel loop, whose tasks write through plain
    // pointers into them.
    mosaic.resize(width * height);
    plane.resize(halfWidth * halfHeight);

    // Each task owns two mosaic rows and the analysis row they make, so the result is the same for any split.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, halfHeight), [&](const tbb::blocked_range<std::size_t>& rows) {
        for (std::size_t j = rows.begin(); j != rows.end(); ++j) {
            float* upper = mosaic.data() + (2 * j) * width;
            float* lower = upper + width;
            // Mosaic row r is raw row top + height - 1 - r: the image is stored bottom row first.
            const std::uint16_t* rawUpper =
                raw + (static_cast<std::size_t>(area.Top) + height - 1 - 2 * j) * pitch + area.Left;
            // The next mosaic row is one raw row higher up. With Top 10 and Height 4, j = 0 reads
            // raw rows 13 and 12, and j = 1 reads 11 and 10.
            const std::uint16_t* rawLower = rawUpper - pitch;
            for (std::size_t x = 0; x < width; ++x) {
                upper[x] = static_cast<float>(rawUpper[x]);
                lower[x] = static_cast<float>(rawLower[x]);
            }
            FrameLayout::BinRowPair(upper, lower, plane.data() + j * halfWidth, halfWidth);
        }
    });
}

std::shared_ptr<HeaderDictionary> RawReader::Describe(const void* handle, const std::string& path,
                                                      const std::string& make, const std::string& model,
                                                      std::int32_t width, std::int32_t height,
                                                      const std::string& bayerPattern, bool unpacked) {
    return Describe(handle, RawLayout::Offsets(), path, make, model, width, height, bayerPattern, unpacked);
}

std::shared_ptr<HeaderDictionary> RawReader::Describe(const void* handle, const RawOffsets& o, const std::string& path,
                                                      const std::string& make, const std::string& model,
                                                      std::int32_t width, std::int32_t height,
                                                      const std::string& bayerPattern, bool unpacked) {
    auto header = std::make_shared<HeaderDictionary>();
    header->Set("SIMPLE", "T");
    header->Set("BITPIX", "16");
    header->Set("NAXIS", "2");
    // NAXIS1 and NAXIS2 give the size of the full mosaic, twice the Width and Height that Load
    // sets on the image.
    header->Set("NAXIS1", std::to_string(width));
    header->Set("NAXIS2", std::to_string(height));
    header->Set("BAYERPAT", bayerPattern);
    header->Set("INSTRUME", std::string(TrimAscii(make + " " + model)));
    header->Set("SOFTWARE", std::string(ProductName) + " (RAW)");
    // The empty case is tested first because substr(1) on an empty view throws.
    header->Set("RAWFORMAT", UpperAscii(Extension(path).empty() ? "" : Extension(path).substr(1)));

    const float shutter = RawLayout::Read<float>(handle, o.Shutter);
    // A zero, negative or NaN value leaves the key out; ISO and focal length below follow the same
    // rule.
    if (shutter > 0.0f)
        header->Set("EXPTIME", NumberText(shutter));
    const float iso = RawLayout::Read<float>(handle, o.IsoSpeed);
    if (iso > 0.0f) {
        header->Set("GAIN", NumberText(iso));
        header->Set("ISOSPEED", NumberText(iso));
    }
    const float focal = RawLayout::Read<float>(handle, o.FocalLen);
    if (focal > 0.0f && focal < 5000.0f)
        header->Set("FOCALLEN", NumberText(focal));

    // The camera's clock, else the file's last-write time (cameras without a clock, converted files).
    const std::int64_t timestamp = RawLayout::Read<std::int64_t>(handle, o.Timestamp);
    // A clock value that LocalTimeText cannot express also falls through to the file's time. If
    // that fails too, both date keys are left out.
    std::optional<std::string> date = timestamp > 0 ? LocalTimeText(timestamp) : std::nullopt;
    if (!date) {
        if (auto seconds = LastWriteSeconds(path))
            date = LocalTimeText(*seconds);
    }
    if (date) {
        header->Set("DATE-OBS", *date);
        header->Set("DATE-LOC", *date);
    }

    // LibRaw gives -1000 for an unknown temperature; the sensor's own reading is preferred.
    const float sensorTemperature = RawLayout::Read<float>(handle, o.SensorTemperature);
    const float cameraTemperature = RawLayout::Read<float>(handle, o.CameraTemperature);
    if (InTemperatureRange(sensorTemperature))
        header->Set("CCD-TEMP", NumberText(sensorTemperature));
    else if (InTemperatureRange(cameraTemperature))
        header->Set("CCD-TEMP", NumberText(cameraTemperature));

    // The levels are written only for unpacked files; RawLayout::Verify checks the colour maximum
    // only in that state.
    if (unpacked) {
        double cblackSum = 0.0;
        for (int i = 0; i < 4; ++i)
            cblackSum += static_cast<double>(RawLayout::Read<std::uint32_t>(handle, o.Cblack + 4 * i));
        // The mean of the four per-channel levels is added to the common one: channels of 1, 2, 3
        // and 4 with a common black of 512 give 514.5.
        const double black = cblackSum * 0.25 + static_cast<double>(RawLayout::Read<std::int32_t>(handle, o.Black));
        header->Set("BLKLEVEL", NumberText(black));
        header->Set("WHITELEV", std::to_string(RawLayout::Read<std::int32_t>(handle, o.Maximum)));
    }

    if (auto sensorWidth = SensorWidthMm(make, model); sensorWidth && width > 0) {
        // Millimetres become micrometres per pixel: 22.3 mm over 6000 pixels is 3.71666...,
        // written as "3.717". The test of width above prevents a division by zero.
        const std::string pixelSize = NumberText(*sensorWidth * 1000.0 / width);
        header->Set("XPIXSZ", pixelSize);
        header->Set("YPIXSZ", pixelSize);
    }
    header->Set("XBINNING", "1");
    header->Set("YBINNING", "1");

    std::string type = "light";
    std::string target;
    std::smatch match;
    // A named variable is needed here: the match holds iterators into this string and is read
    // after the search.
    const std::string stem = FileNameWithoutExtension(path);
    const bool matched = std::regex_search(stem, match, FileNamePattern());
    if (matched) {
        type = LowerAscii(match[2].str());
        target = match[1].str();
    }
    header->Set("IMAGETYP", UpperAscii(type));
    // Only light frames get an OBJECT: "NGC_7000_light_5" gives "NGC 7000", while the text before
    // "dark" or "flat" is dropped. A name without a known type counts as a light frame with no
    // target.
    if (matched && type == "light") {
        std::replace(target.begin(), target.end(), '_', ' ');
        header->Set("OBJECT", std::string(TrimAscii(target)));
    }
    return header;
}

namespace {

// Keeps LibRaw's first report of damaged data as a sentence fragment, instead of its printing it.
void NoteDataError(void* context, const char* /*file*/, int offset) {
    // The context is the `damage` string in Load, which must outlive the OpenFile and Unpack calls
    // that may report into it. Only the first report is kept.
    auto& damage = *static_cast<std::string*>(context);
    if (!damage.empty())
        return;
    damage = offset < 0 ? "the file ends before its image data do"
                        : "its image data are damaged at byte " + std::to_string(offset);
}

} // namespace

FitsImage RawReader::Load(const std::string& path, bool withPixels) {
    // Tested before the function table is used, so that a missing library ends in a refusal with
    // its reason.
    if (const auto& why = LibRawNative::Unavailable())
        throw NotSupportedException("RAW files need LibRaw: " + *why + ".");
    const auto& api = LibRawNative::Api();

    void* handle = api.Init(0);
    if (!handle)
        throw InvalidDataException("LibRaw could not start.");
    // From here on every throw and return closes the handle.
    HandleGuard guard(handle);

    const std::string fileName = FileName(path);
    // LibRaw's own words about damaged data, which say more than its error code ("Input/output error").
    std::string damage;
    // The handler entry can be null; `damage` then stays empty and refuse falls back on LibRaw's
    // error code.
    if (api.SetDataErrorHandler)
        api.SetDataErrorHandler(handle, &NoteDataError, &damage);
    auto refuse = [&](int code) {
        // LibRaw turns a read past the end or into garbage into one code whose text reads like a disk failure.
        constexpr int kLibRawIoError = -100009;
        // The recorded damage comes first, then the reworded input/output code, then LibRaw's own
        // text for any other code.
        std::string why =
            !damage.empty() ? damage
            : code == kLibRawIoError
                ? "the file ends early or its data are damaged (LibRaw: " + LibRawNative::Error(code) + ")"
                : LibRawNative::Error(code);
        return InvalidDataException(fileName + ": " + why);
    };
    if (const int code = api.OpenFile(handle, path.c_str()); code != 0)
        throw refuse(code);
    if (withPixels) {
        if (const int code = api.Unpack(handle); code != 0)
            throw refuse(code);
    }
    // Both calls succeeded despite a report of damage, so the load goes on and only leaves a note
    // in the log.
    if (!damage.empty())
        std::clog << "vantorel: " << path << ": LibRaw read the file but reported " << damage << "\n";

    // The structure is checked without the raw image pointer first: LibRaw leaves that pointer null for files
    // that are not a mosaic, and those must be refused for that reason, not as a layout mismatch.
    if (auto why = RawLayout::Verify(handle, false))
        throw NotSupportedException("RAW files cannot be read: " + *why + ".");
    const RawOffsets& o = RawLayout::Offsets();

    const std::string make = RawLayout::Text(handle, o.NormalizedMake, RawLayout::kMakeLength);
    const std::string model = RawLayout::Text(handle, o.NormalizedModel, RawLayout::kMakeLength);
    const std::uint32_t filters = RawLayout::Read<std::uint32_t>(handle, o.Filters);
    const std::int32_t colors = RawLayout::Read<std::int32_t>(handle, o.Colors);
    const std::int32_t isFoveon = RawLayout::Read<std::int32_t>(handle, o.IsFoveon);
    const std::string camera = make + " " + model;
    if (isFoveon != 0 || filters == 0)
        throw NotSupportedException(camera + ": not a Bayer-mosaic RAW (Foveon or monochrome).");
    if (filters == kXTransFilters)
        throw NotSupportedException(camera + ": X-Trans sensors are not supported (not a 2x2 Bayer pattern).");
    if (colors != 3)
        throw NotSupportedException(camera + ": " + std::to_string(colors) + "-colour sensors are not supported.");

    // The file is now known to be a mosaic, so a null raw image pointer does count as a mismatch.
    // This check must come before Extract reads through the pointer.
    if (withPixels) {
        if (auto why = RawLayout::Verify(handle, true))
            throw NotSupportedException("RAW files cannot be read: " + *why + ".");
    }

    const auto area = UsableArea(handle, o);
    if (!area)
        throw InvalidDataException(fileName + ": no usable image area.");
    // The product is formed in 64 bits: two sides of 65534 give 4294705156, more than a 32-bit
    // integer holds.
    if (std::int64_t{area->Width} * area->Height > MaxFrameSamples)
        throw NotSupportedException("Frame too large");

    const std::string pattern = BayerPattern(handle, o, *area);
    FitsImage image;
    image.Header = Describe(handle, o, path, make, model, area->Width, area->Height, pattern, withPixels);
    image.Width = area->Width / 2;
    image.Height = area->Height / 2;
    if (!withPixels)
        return image;

    const std::uint32_t rawPitch = RawLayout::Read<std::uint32_t>(handle, o.RawPitch);
    const std::size_t rawWidth = RawLayout::Read<std::uint16_t>(handle, o.RawWidth);
    // LibRaw's pitch is in bytes while Extract counts samples: 12032 bytes give 6016 samples for a
    // row 6000 wide. A pitch too small for one row, such as 0, is replaced by the raw width.
    const std::size_t pitch = rawPitch < 2 * rawWidth ? rawWidth : rawPitch / 2;
    const auto* raw = RawLayout::Read<const std::uint16_t*>(handle, o.RawImage);

    FloatArray mosaic;
    FloatArray plane;
    // The samples belong to the handle, so they are copied here, before the guard closes it on
    // return.
    Extract(raw, pitch, *area, mosaic, plane);
    image.Pixels = std::move(plane);
    image.Mosaic = std::move(mosaic);
    image.MosaicWidth = area->Width;
    return image;
}

std::int64_t RawReader::PeekPixelCount(const std::string& path) {
    try {
        const FitsImage image = Load(path, false);
        // Counts the binned plane, a quarter of the mosaic: an area of 6000 x 4000 gives 3000 *
        // 2000 = 6000000.
        return std::int64_t{image.Width} * image.Height;
    } catch (const VantorelError& error) {
        // These three kinds mean that the file cannot be read as RAW, and give 0. Any other
        // failure goes on to the caller unchanged.
        const FailureKind kind = error.Kind();
        if (kind == FailureKind::InputOutput || kind == FailureKind::InvalidData || kind == FailureKind::NotSupported)
            return 0;
        throw;
    }
}

} // namespace vantorel
