/*
 * Reads header values as trimmed text or as numbers, where a missing key and a blank value look
 * the same to the caller.
 */
#include "sessions/HeaderFields.h"

#include "common/Numeric.h"
#include "common/QtText.h"

namespace vantorel {

std::optional<QString> HeaderField(const HeaderDictionary& header, std::string_view key) {
    const std::string* value = header.Find(key);
    if (!value)
        return std::nullopt;
    // Trimming comes before the test for emptiness, so that a value made only of blanks counts as
    // absent.
    QString text = ToQString(*value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<double> HeaderDouble(const HeaderDictionary& header, std::string_view key) {
    const auto field = HeaderField(header, key);
    if (!field)
        return std::nullopt;
    return ParseInvariantDouble(*field);
}

std::optional<double> ParseInvariantDouble(const QString& text) {
    return ParseDouble(ToUtf8(text));
}

} // namespace vantorel
