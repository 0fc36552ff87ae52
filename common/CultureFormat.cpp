#include "common/CultureFormat.h"

#include <charconv>
#include <cmath>

namespace vantorel {

namespace {

constexpr int kMaxDecimals = 20;

} // namespace

QString FormatFixed(double value, int decimals, const QLocale& culture) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("\u221E") : culture.negativeSign() + QStringLiteral("\u221E");
    decimals = decimals < 0 ? 0 : decimals > kMaxDecimals ? kMaxDecimals : decimals;
    // to_chars works on the exact binary value, breaks exact ties towards the even digit and, unlike printf,
    // ignores the C library's locale (which a Qt application sets from the environment).
    char buffer[400]; // DBL_MAX has 309 integer digits
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed, decimals);
    QString text = QLatin1String(buffer, result.ptr - buffer);
    if (decimals > 0)
        text.replace(text.size() - decimals - 1, 1, culture.decimalPoint());
    if (std::signbit(value))
        text.prepend(culture.negativeSign());
    return text;
}

} // namespace vantorel
