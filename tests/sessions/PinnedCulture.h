#pragma once

#include <QLocale>

#include <cstdlib>
#include <ctime>

namespace vantorel::testing {

// Every test of this folder runs under the same culture and time zone, whatever the machine's settings: English
// number formats, and a zone with summer time so that local-time conversions are really exercised.
struct PinnedCulture {
    PinnedCulture() {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
};

inline const PinnedCulture PinCultureOnce;

} // namespace vantorel::testing
