#pragma once

// Numbers in display texts and identity keys, formatted with a culture's number symbols (part of the
// vantorel_common_qt library).

#include <QLocale>
#include <QString>

namespace vantorel {

// A number with exactly `decimals` decimals (0 to 20): the value's exact binary expansion rounded at that place,
// halves to the even digit; ASCII digits and no group separators, with the culture's decimal separator and minus
// sign. A negative zero keeps its sign ("-0.00"); NaN is "NaN", the infinities are "∞" and "-∞". The culture is
// the current one unless given (QLocale::c() for the invariant form).
QString FormatFixed(double value, int decimals, const QLocale& culture = QLocale());

} // namespace vantorel
