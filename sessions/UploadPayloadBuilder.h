#pragma once

// The header look-ups and the sky-position reading of the upload line's builder. The builder is one namespace:
// these functions, which session grouping also needs, live here; the upload line itself is built in service/.
// Every function here is free of state and never fails.

#include "common/HeaderDictionary.h"

#include <QString>

#include <optional>
#include <string_view>

namespace vantorel {

// A sky position in degrees: right ascension in [0, 360), declination in [-90, 90].
struct SkyPosition {
    double Ra = 0;
    double Dec = 0;

    friend bool operator==(const SkyPosition&, const SkyPosition&) = default;
};

namespace UploadPayloadBuilder {

// The header's value under the keyword (ignoring letter case) when it is not blank, trimmed; else none.
std::optional<QString> Field(const HeaderDictionary& header, std::string_view keyword);
// Field parsed as an invariant floating-point number; none when absent or not a number.
std::optional<double> Double(const HeaderDictionary& header, std::string_view keyword);

// A decimal number of degrees: no blank or colon inside, parsed as Double does, finite.
std::optional<double> TryDecimalDegrees(const QString& text);
// Two or three numbers separated by blanks or colons ("12 34 56.7", "-05:06"): |first| + second / 60
// (+ third / 3600), negative when the first piece starts with "-".
std::optional<double> ParseSexagesimal(const QString& text);

// The frame's pointing from OBJCTRA (else RA) and OBJCTDEC (else DEC): decimal degrees, or sexagesimal hours for
// the right ascension and degrees for the declination. None unless both read and the declination is within
// [-90, 90].
std::optional<SkyPosition> Position(const HeaderDictionary& header);

} // namespace UploadPayloadBuilder

} // namespace vantorel
