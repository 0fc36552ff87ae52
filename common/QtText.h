#pragma once

// The crossing between the UTF-8 texts of engine/ and state/ and the QString texts of sessions/ and above, and the
// text comparisons that count UTF-16 units. Everything here is in the vantorel_common_qt library, so the layers
// below sessions/ stay free of Qt.

#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// UTF-8 to QString; byte sequences that are not valid UTF-8 become U+FFFD.
QString ToQString(std::string_view utf8);
std::optional<QString> ToOptionalQString(const std::optional<std::string>& utf8);
// QString to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(QStringView text);
std::optional<std::string> ToOptionalUtf8(const std::optional<QString>& text);

// The upper case of one UTF-16 unit under the culture-invariant simple mapping (one unit to one unit; a
// surrogate stays as it is).
char16_t UpperInvariant(char16_t unit) noexcept;
char16_t LowerInvariant(char16_t unit) noexcept;
// The text with every UTF-16 unit upper- (lower-) cased on its own: the length never changes, unlike
// QString::toUpper, which applies the full mappings ("ß" to "SS").
QString ToUpperInvariant(QStringView text);
QString ToLowerInvariant(QStringView text);

// Ordinal comparison ignoring letter case: both texts are compared unit by unit after upper-casing each unit as
// above; a shorter text that is a prefix of the longer one orders first. Qt's CaseInsensitive folds to lower case
// instead, which orders "_" (U+005F) after the letters rather than before the lower-case ones.
int CompareOrdinalIgnoreCase(QStringView a, QStringView b) noexcept;
bool EqualsOrdinalIgnoreCase(QStringView a, QStringView b) noexcept;

// Ordering and equality functors for containers keyed ignoring case.
struct OrdinalIgnoreCaseLess {
    bool operator()(QStringView a, QStringView b) const noexcept { return CompareOrdinalIgnoreCase(a, b) < 0; }
};

} // namespace vantorel
