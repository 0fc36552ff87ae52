#pragma once

// The two header look-ups through which session grouping and matching read FITS header values.

#include "common/HeaderDictionary.h"

#include <QString>

#include <optional>
#include <string_view>

namespace vantorel {

// The value under the key (keys compared ignoring letter case), trimmed of white space at both ends; none when
// the key is missing or its value is empty or only white space.
std::optional<QString> HeaderField(const HeaderDictionary& header, std::string_view key);

// HeaderField parsed culture-invariantly: white space around it, a leading sign, a decimal point and an exponent
// are allowed, thousands separators are not; "NaN" and "Infinity" (with an optional sign) give those values. None
// when the field is absent or does not parse.
std::optional<double> HeaderDouble(const HeaderDictionary& header, std::string_view key);

// The same number rule for a text that is not in a header.
std::optional<double> ParseInvariantDouble(const QString& text);

} // namespace vantorel
