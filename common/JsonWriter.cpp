/*
 * Builds JSON text in one growing string and checks the order of calls as it goes. A stack holds
 * one level per open object or array, and two flags record a key awaiting its value and a
 * top-level value already begun. Values and opening brackets first pass through BeforeValue, which
 * rejects a misplaced value and adds the comma and line break of array items; inside an object Key
 * has already written those. The static append functions touch no writer state, and Take hands
 * over the text and resets the writer.
 */
#include "common/JsonWriter.h"

#include "common/Errors.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace vantorel {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Writes the low 16 bits only, so a larger code point has to be split into surrogates before the
// call.
void AppendUnicodeEscape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

// Decodes one UTF-8 sequence at `i`; returns the code point and advances `i`. An invalid or truncated sequence,
// an overlong form, a surrogate or a value beyond U+10FFFF gives U+FFFD and consumes one byte.
std::uint32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative and pass the
    // test for ASCII below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // Checked before the loop, which would otherwise read past the end of the text.
    if (i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80, so it is refused. As one
    // byte is consumed, 80 is then decoded on its own and the pair gives two U+FFFD.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

// Also false for bytes of 0x80 and more, so a multi-byte sequence ends a run and reaches the
// decoder at its lead byte.
bool IsPlainAscii(std::uint32_t cp) {
    if (cp < 0x20 || cp > 0x7E)
        return false;
    switch (cp) {
    case '"':
    case '<':
    case '>':
    case '&':
    case '\'':
    case '+':
    case '`':
    case '\\':
        return false;
    default:
        return true;
    }
}

} // namespace

JsonWriter::JsonWriter(JsonStyle style) : m_style(style) {}

std::string_view JsonWriter::PlatformNewline() noexcept {
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

void JsonWriter::AppendEscaped(std::string& out, std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        // Fast path for runs of characters that need no escape.
        std::size_t run = i;
        while (run < utf8.size() && IsPlainAscii(static_cast<unsigned char>(utf8[run])))
            ++run;
        if (run > i) {
            out.append(utf8.data() + i, run - i);
            i = run;
            continue;
        }
        const std::uint32_t cp = DecodeUtf8(utf8, i);
        switch (cp) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (cp > 0xFFFF) {
                const std::uint32_t v = cp - 0x10000;
                AppendUnicodeEscape(out, 0xD800 + (v >> 10));
                AppendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
            } else {
                AppendUnicodeEscape(out, cp);
            }
        }
    }
}

void JsonWriter::AppendNumber(std::string& out, double value) {
    if (!std::isfinite(value))
        throw InvalidDataException("A number that is not finite cannot be written");
    // The shortest digits that read back to the same value, in scientific form: d[.ddd]e[+-]xx.
    char buffer[64];
    // 1280 arrives as "1.28e+03", giving digits "128", exponent 3 and scale 4.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::size_t pos = 0;
    const bool negative = sci[0] == '-';
    if (negative)
        ++pos;
    std::string digits;
    while (pos < sci.size() && sci[pos] != 'e') {
        if (sci[pos] != '.')
            digits += sci[pos];
        ++pos;
    }
    int exponent = 0;
    // from_chars reads a minus sign but refuses a plus, so a plus is skipped along with the 'e'.
    std::from_chars(sci.data() + pos + (sci[pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    // Drop trailing zeros of the mantissa (to_chars gives none, but "0e+00" has one significant zero).
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    if (negative)
        out += '-';
    const int count = static_cast<int>(digits.size());
    const int scale = exponent + 1; // position of the decimal point relative to the first digit
    // Plain notation while the point lies within max(digits, 15) places and the value is at least 1e-4.
    const int maxDigits = count > 15 ? count : 15;
    // 1e14 has scale 15 and stays plain, while 1e15 has scale 16 and becomes 1E+15. At the small
    // end 0.0001 has scale -3 and stays plain; 0.00001 becomes 1E-05.
    if (scale > maxDigits || scale < -3) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'E';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            out += '0';
        out += std::to_string(magnitude);
    } else if (scale <= 0) {
        // 0.05 has digits "5" and scale -1, so one zero goes between the point and the digit.
        out += "0.";
        out.append(static_cast<std::size_t>(-scale), '0');
        out += digits;
    } else if (scale >= count) {
        // The point lies at or after the last digit: "128" with scale 4 gets one zero. Zero itself
        // comes here with scale 1 and gives "0".
        out += digits;
        out.append(static_cast<std::size_t>(scale - count), '0');
    } else {
        // The point falls inside the digits: "125" with scale 1 is split into 1.25.
        out.append(digits, 0, static_cast<std::size_t>(scale));
        out += '.';
        out.append(digits, static_cast<std::size_t>(scale));
    }
}

std::string JsonWriter::FormatNumber(double value) {
    std::string out;
    AppendNumber(out, value);
    return out;
}

void JsonWriter::NewLineAndIndent(std::size_t depth) {
    m_out += PlatformNewline();
    m_out.append(depth * 2, ' ');
}

// Must run before a value's first character is written. It changes state as well as checking it,
// so it is called once per value.
void JsonWriter::BeforeValue() {
    if (m_stack.empty()) {
        if (m_topLevelDone)
            throw std::logic_error("JSON: a second top-level value");
        // Set when the value begins, not when it ends, which is why IsComplete also asks for an
        // empty stack.
        m_topLevelDone = true;
        return;
    }
    Level& level = m_stack.back();
    if (level.IsObject) {
        if (!m_keyPending)
            throw std::logic_error("JSON: a value inside an object needs a key");
        m_keyPending = false;
        return;
    }
    if (level.HasItems)
        m_out += ',';
    level.HasItems = true;
    if (m_style == JsonStyle::Settings)
        NewLineAndIndent(m_stack.size());
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    // The pending flag refuses a second key before the first has its value.
    if (m_stack.empty() || !m_stack.back().IsObject || m_keyPending)
        throw std::logic_error("JSON: a key outside an object");
    Level& level = m_stack.back();
    if (level.HasItems)
        m_out += ',';
    level.HasItems = true;
    if (m_style == JsonStyle::Settings)
        NewLineAndIndent(m_stack.size());
    m_out += '"';
    AppendEscaped(m_out, name);
    m_out += m_style == JsonStyle::Settings ? "\": " : "\":";
    m_keyPending = true;
    return *this;
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    m_out += '{';
    // Pushed after BeforeValue, so that the comma and the key check apply to the enclosing level
    // and not to the new one.
    m_stack.push_back({true, false});
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    m_out += '[';
    m_stack.push_back({false, false});
    return *this;
}

void JsonWriter::Close(bool isObject) {
    if (m_stack.empty() || m_stack.back().IsObject != isObject || m_keyPending)
        throw std::logic_error("JSON: unbalanced end of an object or array");
    const bool hasItems = m_stack.back().HasItems;
    m_stack.pop_back();
    // The level is popped first, which puts the closing bracket at the indentation of its parent.
    // Without items no line break is written, leaving {} or [].
    if (hasItems && m_style == JsonStyle::Settings)
        NewLineAndIndent(m_stack.size());
    m_out += isObject ? '}' : ']';
}

JsonWriter& JsonWriter::EndObject() {
    Close(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    Close(false);
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    m_out += "null";
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    m_out += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
    BeforeValue();
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_out.append(buffer, result.ptr);
    return *this;
}

JsonWriter& JsonWriter::Double(double value) {
    if (!std::isfinite(value) && m_style != JsonStyle::Settings) {
        BeforeValue();
        m_out += std::isnan(value) ? "\"NaN\"" : value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        return *this;
    }
    // Thrown before BeforeValue, so the text gets no stray comma or indentation and a pending key
    // stays pending.
    if (!std::isfinite(value))
        throw InvalidDataException("A number that is not finite cannot be written to a settings file");
    BeforeValue();
    AppendNumber(m_out, value);
    return *this;
}

JsonWriter& JsonWriter::Number(std::string_view jsonNumber) {
    BeforeValue();
    m_out.append(jsonNumber);
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view utf8) {
    BeforeValue();
    m_out += '"';
    AppendEscaped(m_out, utf8);
    m_out += '"';
    return *this;
}

// Does not check for completeness: open levels are dropped and their text is returned as it
// stands. Callers that need a whole document ask IsComplete first, since the reset clears that
// answer.
std::string JsonWriter::Take() {
    std::string text = std::move(m_out);
    m_out.clear();
    m_stack.clear();
    m_keyPending = false;
    m_topLevelDone = false;
    return text;
}

} // namespace vantorel
