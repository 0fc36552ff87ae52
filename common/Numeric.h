#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorel {

// Rounds to `decimals` places with halves going to the even neighbour: the value is scaled by 10^decimals,
// rounded to the nearest integer (ties to even) and scaled back. Magnitudes of 1e16 and more are returned as
// they are (they carry no fraction worth rounding), and so are NaN and the infinities. decimals in [0, 15].
double RoundHalfEven(double value, int decimals);

// Rounds to the nearest integer with halves going to the even neighbour, as a double.
double RoundToEven(double value);

// Converts to a 32-bit integer truncating toward zero; NaN gives 0, values of 2^31 or more give INT32_MAX and
// values below -2^31 give INT32_MIN.
std::int32_t SaturatingInt32(double value);

// Culture-invariant number parsing: white space around the number, one leading sign, a decimal point and an
// exponent are allowed; thousands separators are not. "NaN", "Infinity" and "-Infinity" (any letter case) are
// accepted; a value beyond the double range gives an infinity. Anything else gives no value.
std::optional<double> ParseDouble(std::string_view text);

// A 32-bit (or 64-bit) integer with optional white space around it and one leading sign; out of range gives
// no value.
std::optional<std::int32_t> ParseInt32(std::string_view text);
std::optional<std::int64_t> ParseInt64(std::string_view text);

// A strict weak order over doubles that places NaN before every number (as a sort of measured values needs:
// a plain `<` over NaNs makes std::sort undefined).
struct NanFirstLess {
    bool operator()(double a, double b) const noexcept {
        const bool aNan = a != a;
        const bool bNan = b != b;
        if (aNan || bNan)
            return aNan && !bNan;
        return a < b;
    }
};

// Three-way comparison with the same order: NaN < every number, equal NaNs compare equal.
int CompareNanFirst(double a, double b) noexcept;

// True for the white-space characters that number parsing and value trimming skip (tab, line feed,
// vertical tab, form feed, carriage return, blank).
constexpr bool IsAsciiSpace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view TrimAscii(std::string_view text) noexcept;

} // namespace vantorel
