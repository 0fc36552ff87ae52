/*
 * Converts text between UTF-8 strings and QString, and changes or compares letter case one UTF-16
 * unit at a time. The two single-unit case functions are the base: the whole-text conversions
 * apply them to each unit, and the comparison upper-cases both sides before comparing unit values.
 * No locale is consulted, so results are the same on differently configured machines.
 */
#include "common/QtText.h"

#include <QChar>

namespace vantorel {

QString ToQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// An absent text stays absent and is kept apart from an empty one.
std::optional<QString> ToOptionalQString(const std::optional<std::string>& utf8) {
    if (!utf8)
        return std::nullopt;
    return ToQString(std::string_view(*utf8));
}

std::string ToUtf8(QStringView text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<std::string> ToOptionalUtf8(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    return ToUtf8(QStringView(*text));
}

char16_t UpperInvariant(char16_t unit) noexcept {
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
    const char32_t upper = QChar::toUpper(static_cast<char32_t>(unit));
    // A mapping that does not fit one unit is ignored, which keeps the text's length fixed.
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

char16_t LowerInvariant(char16_t unit) noexcept {
    if (unit < 0x80)
        return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
    const char32_t lower = QChar::toLower(static_cast<char32_t>(unit));
    return lower <= 0xFFFF ? static_cast<char16_t>(lower) : unit;
}

QString ToUpperInvariant(QStringView text) {
    // The buffer starts uninitialized, so the loop has to write each unit; equal lengths guarantee
    // that.
    QString out(text.size(), Qt::Uninitialized);
    char16_t* data = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < text.size(); ++i)
        data[i] = UpperInvariant(text[i].unicode());
    return out;
}

QString ToLowerInvariant(QStringView text) {
    QString out(text.size(), Qt::Uninitialized);
    char16_t* data = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < text.size(); ++i)
        data[i] = LowerInvariant(text[i].unicode());
    return out;
}

int CompareOrdinalIgnoreCase(QStringView a, QStringView b) noexcept {
    const qsizetype common = a.size() < b.size() ? a.size() : b.size();
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = UpperInvariant(a[i].unicode());
        const char16_t y = UpperInvariant(b[i].unicode());
        if (x != y)
            return x < y ? -1 : 1;
    }
    // Reached when the common part matches: "ab" against "ABC" gives -1.
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool EqualsOrdinalIgnoreCase(QStringView a, QStringView b) noexcept {
    // The length test is a valid shortcut because upper-casing never changes the number of units.
    return a.size() == b.size() && CompareOrdinalIgnoreCase(a, b) == 0;
}

} // namespace vantorel
