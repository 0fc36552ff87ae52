#pragma once

#include <QLocale>
#include <QString>

namespace vantorel {

// Numbers as the screens show them, in the user's culture (QLocale's default).
class DisplayFormat {
public:
    // A count with thousands separators: 12,345.
    static QString Count(long long value);
    // At most `decimals` decimals (the value's exact expansion rounded, halves to even), trailing zeros and a bare
    // point dropped, no thousands separators: 300, 2.5. NaN is "NaN", the infinities "∞" and "-∞". Pass
    // QLocale::c() for the invariant form (a decimal point in every culture).
    static QString Decimals(double value, int decimals, const QLocale& culture = QLocale());
};

} // namespace vantorel
