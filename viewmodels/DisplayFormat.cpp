#include "viewmodels/DisplayFormat.h"

#include <QLocale>

#include <cmath>

namespace vantorel {

QString DisplayFormat::Count(long long value) {
    return QLocale().toString(value);
}

QString DisplayFormat::Decimals(double value, int decimals) {
    // The names a desktop user's culture gives values that are not numbers.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("∞") : QStringLiteral("-∞");
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = locale.toString(value, 'f', decimals);
    const QString point = locale.decimalPoint();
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
