/*
 * Turns numbers into display text for a locale; the decimal form is rounded by FormatFixed first
 * and then trimmed as text.
 */
#include "viewmodels/DisplayFormat.h"

#include "common/CultureFormat.h"

#include <QLocale>

namespace vantorel {

QString DisplayFormat::Count(long long value) {
    return QLocale().toString(value);
}

QString DisplayFormat::Decimals(double value, int decimals, const QLocale& culture) {
    const QLocale& locale = culture;
    QString text = FormatFixed(value, decimals, locale);
    const QString point = locale.decimalPoint();
    // Without a point the zeros are significant: 300 at zero decimals stays 300, while 2.500
    // becomes 2.5.
    if (decimals > 0 && text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

} // namespace vantorel
