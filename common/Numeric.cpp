/*
 * Parses numbers from text, rounds and narrows doubles, and compares doubles with NaN in first
 * place. Both parsers trim white space, take the sign off by hand and then require from_chars to
 * consume the whole remainder, so trailing characters make the text invalid. Failure is an empty
 * optional, not an exception. The integer parser works on an unsigned magnitude and checks the
 * range of the target type afterwards.
 */
#include "Numeric.h"

#include "HeaderDictionary.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace vantorel {

namespace {

constexpr std::array<double, 16> kPowersOfTen = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

template <typename Int>
std::optional<Int> ParseInteger(std::string_view text) {
    text = TrimAscii(text);
    if (text.empty())
        return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    // Parse the magnitude as unsigned so that the most negative value fits.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Covers both a magnitude beyond 64 bits and leftover characters, as in "12.5", where parsing
    // stops at the point.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    const auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    if (negative) {
        if (magnitude > maxPositive + 1)
            return std::nullopt;
        // For 32 bits this is "-2147483648": its magnitude does not fit the signed type, so it
        // cannot be converted and then negated like the others.
        if (magnitude == maxPositive + 1)
            return std::numeric_limits<Int>::min();
        return static_cast<Int>(-static_cast<Int>(magnitude));
    }
    if (magnitude > maxPositive)
        return std::nullopt;
    return static_cast<Int>(magnitude);
}

} // namespace

// The result is a view into the caller's text and is valid only as long as that text. Blank input
// gives an empty view.
std::string_view TrimAscii(std::string_view text) noexcept {
    while (!text.empty() && IsAsciiSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

double RoundToEven(double value) {
    // nearbyint rounds in the current rounding mode, which is round-to-nearest-even unless someone changed it.
    return std::nearbyint(value);
}

double RoundHalfEven(double value, int decimals) {
    // Written as a negated "less than" so that NaN, for which comparisons are false, also leaves
    // here.
    if (!(std::fabs(value) < 1e16))
        return value; // large, infinite or NaN
    if (decimals <= 0)
        return RoundToEven(value);
    // The cap keeps the index inside the 16-entry table. With two decimals 0.125 becomes 12.5,
    // rounds to the even 12 and returns as 0.12.
    const double power = kPowersOfTen[static_cast<std::size_t>(decimals < 15 ? decimals : 15)];
    return RoundToEven(value * power) / power;
}

// The limits are tested before the cast because converting a NaN or an out-of-range double to an
// integer is undefined behaviour.
std::int32_t SaturatingInt32(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0)
        return std::numeric_limits<std::int32_t>::max();
    if (value < -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::optional<double> ParseDouble(std::string_view text) {
    text = TrimAscii(text);
    if (text.empty())
        return std::nullopt;
    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // from_chars accepts a minus sign itself, so without this test "+-5" would parse.
    if (body.empty() || body.front() == '+' || body.front() == '-')
        return std::nullopt;
    if (EqualsIgnoreCaseAscii(body, "NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (EqualsIgnoreCaseAscii(body, "Infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // Only digits, one point and an exponent: from_chars would also take "inf", "nan" and hex forms.
    bool sawDigit = false;
    for (char c : body) {
        if (c >= '0' && c <= '9')
            sawDigit = true;
        else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-')
            return std::nullopt;
    }
    if (!sawDigit)
        return std::nullopt;
    double magnitude = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, std::chars_format::general);
    // The character test above lets "1-2" through; here it fails, because parsing stops at the
    // second sign. The end is also set for an out-of-range number, so this test can come before
    // the error code.
    if (end != body.data() + body.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large gives an infinity, too small gives zero: decide by the sign of the exponent.
        const auto e = body.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
        magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -magnitude : magnitude;
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
    return ParseInteger<std::int32_t>(text);
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
    return ParseInteger<std::int64_t>(text);
}

// Two NaNs are not less than each other in either direction and give 0, as do 0.0 and -0.0.
int CompareNanFirst(double a, double b) noexcept {
    NanFirstLess less;
    if (less(a, b))
        return -1;
    if (less(b, a))
        return 1;
    return 0;
}

} // namespace vantorel
